#pragma once
// SHA-256 (FIPS 180-4) of a byte text: the login's PKCE challenge is made from it.
#include <array>
#include <cstdint>
#include <string_view>

namespace hr {

std::array<uint8_t, 32> Sha256Digest(std::string_view bytes);

}  // namespace hr
