// What every store shares: a queued write for a store without a writer of its own.
#include "store/store.hpp"

namespace hoserush::server {

void Store::Queue(std::function<void(Tx&)> fn, WriteDone done) {
    std::exception_ptr failed;
    try {
        Write(fn);
    } catch (...) {
        failed = std::current_exception();
    }
    done(failed);
}

}  // namespace hoserush::server
