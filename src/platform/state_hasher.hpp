#pragma once
// A 64-bit FNV-1a hash of values fed in one after another, the same on every machine (sizes go
// in as 64 bits, numbers as their bits): what a replay's state hash and a hashing Archive feed.
#include <cstdint>
#include <cstring>
#include <string_view>

namespace hr {

class StateHasher {
public:
    void Bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i) h_ = (h_ ^ p[i]) * 0x100000001b3ull;
    }
    template <class T>
    void Value(const T& v) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        Bytes(bytes, sizeof(T));
    }
    void Text(std::string_view s) {
        Value(std::uint64_t(s.size()));
        Bytes(s.data(), s.size());
    }
    std::uint64_t value() const { return h_; }

private:
    std::uint64_t h_ = 0xcbf29ce484222325ull;
};

}  // namespace hr
