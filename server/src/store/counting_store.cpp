/*
 * Wraps a store so that a Read or Write ending in a StoreError is counted once in the metrics and
 * then rethrown unchanged. Other exceptions pass uncounted, and Stamp is not watched.
 * CountStoreErrors takes ownership of the inner store but keeps only a reference to the metrics,
 * which must outlive the wrapper.
 */
#include "store/counting_store.hpp"

namespace hoserush::server {
namespace {

class CountingStore final : public Store {
public:
    CountingStore(std::unique_ptr<Store> store, Metrics& metrics)
        : store_(std::move(store)), metrics_(metrics) {}

    std::optional<CommitStamp> Stamp() const override { return store_->Stamp(); }

    void Read(const std::function<void(Tx&)>& fn) override {
        try {
            store_->Read(fn);
        } catch (const StoreError&) {
            metrics_.StoreFailed();
            throw;
        }
    }

    void Write(const std::function<void(Tx&)>& fn) override {
        try {
            store_->Write(fn);
        } catch (const StoreError&) {
            metrics_.StoreFailed();
            throw;
        }
    }

private:
    std::unique_ptr<Store> store_;
    Metrics& metrics_;
};

}  // namespace

std::unique_ptr<Store> CountStoreErrors(std::unique_ptr<Store> store, Metrics& metrics) {
    return std::make_unique<CountingStore>(std::move(store), metrics);
}

}  // namespace hoserush::server
