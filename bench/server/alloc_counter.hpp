#pragma once
// Allocations of a process counted while it runs: the counts' layout in a shared file, written by
// alloc_count (preloaded into the process) and read by the benchmark that started it.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace hrbench {

struct AllocCounts {
    static constexpr int kSlots = 64;
    struct alignas(64) Slot {
        std::atomic<std::uint64_t> n{0};
    };
    Slot slots[kSlots];
};

// The file and its mapping; the process to count is started with Environment() before it.
class AllocCounter {
public:
    // `library`: the preload library's path; `file`: where the counts are kept.
    AllocCounter(std::string library, std::string file);
    ~AllocCounter();
    AllocCounter(const AllocCounter&) = delete;
    AllocCounter& operator=(const AllocCounter&) = delete;

    // "/usr/bin/env LD_PRELOAD=... HOSERUSH_ALLOC_COUNTS=..." to put before a command line.
    std::vector<std::string> Environment() const;
    // Every allocation counted so far, in all threads.
    std::uint64_t Total() const;

private:
    std::string library_, file_;
    AllocCounts* counts_ = nullptr;
};

}  // namespace hrbench
