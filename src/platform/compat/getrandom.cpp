// The browser's C library declares getrandom() and does not define it; getentropy() is there
// (the page's crypto.getRandomValues, node's crypto), up to 256 bytes a call. Built into the
// web build only (src/platform/CMakeLists.txt).
#include <unistd.h>

#include <algorithm>
#include <cstddef>

#include <sys/random.h>  // after size_t: this libc's header does not declare it itself

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int) {
    auto* out = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    while (done < length) {
        const size_t chunk = std::min<size_t>(length - done, 256);
        if (getentropy(out + done, chunk) != 0) return done ? ssize_t(done) : -1;
        done += chunk;
    }
    return ssize_t(done);
}
