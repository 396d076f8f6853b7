#pragma once
// Percent-encoding of texts placed in web addresses (RFC 3986).
#include <optional>
#include <string>
#include <string_view>

namespace hr {

// A form value (application/x-www-form-urlencoded): letters, digits and "-._*" stay, a space
// becomes "+", every other byte "%XX".
std::string FormEncode(std::string_view text);

// One path segment: only letters, digits and "-_~" stay, so "/", "?", "#", "%" and "." (which
// "." and ".." would turn into a step up) can never leave the segment.
std::string EncodePathSegment(std::string_view text);

// Any text in a query: letters, digits and "-._~" stay, every other byte "%XX".
std::string PercentEncode(std::string_view text);
// %XX back to bytes and "+" to a space; nothing for a "%" without two hex digits.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace hr
