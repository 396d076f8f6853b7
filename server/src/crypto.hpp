#pragma once
// Hashes and randomness for tickets, codes and tokens (OpenSSL underneath).
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace hoserush::server {

std::string Sha256(std::string_view data);  // 32 raw bytes
std::string Sha256Hex(std::string_view data);
// The same 64 hex digits without an allocation, for a ticket hashed on every request.
using HexDigest = std::array<char, 64>;
HexDigest Sha256HexDigest(std::string_view data);
std::string RandomBytes(std::size_t n);           // from the operating system's secure source
std::string RandomToken(std::size_t bytes = 32);  // unpadded base64url of fresh random bytes
std::string Base64Url(std::string_view raw);      // unpadded
std::string Hex(std::string_view raw, bool upper = false);
// Equal length and contents, in time that does not depend on where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace hoserush::server
