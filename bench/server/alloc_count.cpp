// Counts a process's allocations for a benchmark, loaded into it with LD_PRELOAD: every malloc,
// calloc, realloc and aligned allocation (operator new comes through malloc) adds one to a
// counter in the file that HOSERUSH_ALLOC_COUNTS names, which the benchmark maps and reads while
// the process runs (see alloc_counter.hpp). Without that variable nothing is counted.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "alloc_counter.hpp"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t n, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

hrbench::AllocCounts* counts = nullptr;
std::atomic<unsigned> next_slot{0};
// Each thread counts on a cache line of its own, so counting adds no sharing between threads.
__attribute__((tls_model("initial-exec"))) thread_local int slot = -1;

void Count() {
    if (!counts) return;
    if (slot < 0) slot = static_cast<int>(next_slot.fetch_add(1) % hrbench::AllocCounts::kSlots);
    counts->slots[slot].n.fetch_add(1, std::memory_order_relaxed);
}

__attribute__((constructor)) void Open() {
    const char* path = std::getenv("HOSERUSH_ALLOC_COUNTS");
    if (!path || !*path) return;
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* at =
        ::mmap(nullptr, sizeof(hrbench::AllocCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (at != MAP_FAILED) counts = static_cast<hrbench::AllocCounts*>(at);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    Count();
    return __libc_malloc(size);
}

void* calloc(std::size_t n, std::size_t size) {
    Count();
    return __libc_calloc(n, size);
}

void* realloc(void* p, std::size_t size) {
    Count();
    return __libc_realloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    Count();
    void* p = __libc_memalign(alignment, size);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
