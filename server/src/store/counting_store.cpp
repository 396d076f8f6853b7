/*
 * Wraps another store, reports each StoreError of a read or write to the metrics and passes it on.
 * Failed writes also raise a counter. ProveCommits commits a probe and lifts a second counter to
 * the failures counted before it, and CommitsProven compares the two.
 */
#include "store/counting_store.hpp"

namespace hoserush::server {

CountingStore::CountingStore(std::unique_ptr<Store> store, Metrics& metrics)
    : store_(std::move(store)), metrics_(metrics) {}

std::optional<CommitStamp> CountingStore::Stamp() const {
    return store_->Stamp();
}

void CountingStore::Read(const std::function<void(Tx&)>& fn) {
    try {
        store_->Read(fn);
    } catch (const StoreError&) {
        metrics_.StoreFailed();
        throw;
    }
}

void CountingStore::Write(const std::function<void(Tx&)>& fn) {
    try {
        store_->Write(fn);
    } catch (const StoreError&) {
        WriteFailed();
        throw;
    }
}

bool CountingStore::QueuesWrites() const {
    return store_->QueuesWrites();
}

void CountingStore::Queue(std::function<void(Tx&)> fn, WriteDone done) {
    store_->Queue(std::move(fn), [this, done = std::move(done)](std::exception_ptr failed) {
        if (failed) {
            // An exception_ptr shows its type only when rethrown; other exceptions are passed on
            // uncounted.
            try {
                std::rethrow_exception(failed);
            } catch (const StoreError&) {
                WriteFailed();
            } catch (...) {
            }
        }
        done(failed);
    });
}

void CountingStore::WaitForQueued() {
    store_->WaitForQueued();
}

void CountingStore::WriteFailed() {
    metrics_.StoreFailed();
    failed_writes_.fetch_add(1);
}

bool CountingStore::CommitsProven() const {
    return proven_through_.load() >= failed_writes_.load();
}

bool CountingStore::ProveCommits(std::int64_t now_ms) {
    if (proving_.exchange(true)) return false;
    // Failures counted before the probe began are the ones its commit answers for.
    const std::uint64_t before = failed_writes_.load();
    bool held = true;
    try {
        // Goes through this class's Write, so a failed probe counts as a failed write too.
        Write([now_ms](Tx& tx) { tx.TouchProbe(now_ms); });
    } catch (const StoreError&) {
        held = false;
    }
    proving_.store(false);
    if (!held) return false;
    std::uint64_t proven = proven_through_.load();
    // Only ever raises the mark. With 3 failures before the probe and 1 during it, the mark
    // becomes 3 against 4, and commits stay unproven.
    while (proven < before && !proven_through_.compare_exchange_weak(proven, before)) {
    }
    return true;
}

}  // namespace hoserush::server
