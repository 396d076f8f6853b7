/*
 * Draws bytes from the kernel and formats sixteen of them as a GUID.
 */
#include "platform/secure_random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace hr {

void SecureRandomBytes(std::span<uint8_t> out) {
    size_t filled = 0;
    while (filled < out.size()) {
        ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "hoserush: the system's random source failed\n");
            std::abort();
        }
        // getrandom may return fewer bytes than asked for, so the loop goes on from where it
        // stopped.
        filled += size_t(got);
    }
}

std::string NewRandomGuid() {
    uint8_t b[16];
    SecureRandomBytes(b);
    b[6] = uint8_t((b[6] & 0x0f) | 0x40);  // version 4
    // Keeps the low six bits: 0xff becomes 0xbf, so this group starts with 8, 9, a or b.
    b[8] = uint8_t((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
    static const char* kHex = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[b[i] >> 4];
        out += kHex[b[i] & 15];
    }
    return out;
}

}  // namespace hr
