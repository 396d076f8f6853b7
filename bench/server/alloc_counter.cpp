/*
 * Makes a zeroed counter file, maps it shared, and sums the slots that the preloaded process
 * increments through its own mapping.
 */
#include "alloc_counter.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace hrbench {

AllocCounter::AllocCounter(std::string library, std::string file)
    : library_(std::move(library)), file_(std::move(file)) {
    // Truncating first drops old counts, and ftruncate then grows the file with zeros, so each
    // slot starts at 0.
    const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, sizeof(AllocCounts)) != 0) {
        // Read before close, which may change errno.
        const std::string why = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot make " + file_ + ": " + why);
    }
    void* at = ::mmap(nullptr, sizeof(AllocCounts), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (at == MAP_FAILED) throw std::runtime_error("cannot map " + file_);
    counts_ = static_cast<AllocCounts*>(at);
}

AllocCounter::~AllocCounter() {
    ::munmap(counts_, sizeof(AllocCounts));
    ::unlink(file_.c_str());
}

std::vector<std::string> AllocCounter::Environment() const {
    // env execs the command after it, so the pid stays the same.
    return {"/usr/bin/env", "LD_PRELOAD=" + library_, "HOSERUSH_ALLOC_COUNTS=" + file_};
}

std::uint64_t AllocCounter::Total() const {
    std::uint64_t total = 0;
    // Slots may advance during the sum, so a total taken mid-run is approximate.
    for (const auto& slot : counts_->slots) total += slot.n.load(std::memory_order_relaxed);
    return total;
}

}  // namespace hrbench
