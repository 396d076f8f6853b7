#pragma once
// Standard Base64 (RFC 4648 section 4, with "=" padding).
#include <cstdint>
#include <span>
#include <string>

namespace hr {

std::string Base64Encode(std::span<const uint8_t> bytes);

}  // namespace hr
