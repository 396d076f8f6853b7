#pragma once
// Small text helpers for names, URLs, forms and the development pages.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoserush::server {

// Code points of well-formed UTF-8; nullopt when the text is not well-formed.
std::optional<std::u32string> DecodeUtf8(std::string_view text);
std::string EncodeUtf8(std::u32string_view text);
// Lower-case form by the simple mappings, for texts such as hex digests compared regardless of
// letter case (display names have a rule of their own: economy/display_names.hpp).
std::string FoldCase(std::string_view utf8);

std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_space);
std::string PercentEncode(std::string_view text);  // everything but unreserved characters
// "a=1&b=2" into a map; a key given twice keeps its first value. nullopt on bad escapes.
std::optional<std::map<std::string, std::string>> ParseQuery(std::string_view query);
std::string HtmlEscape(std::string_view text);
// `line` as one log line of at most `max_bytes` and a mark: control characters (a line break
// someone sent) become '?', and a longer line is cut at a character's start.
std::string LogLine(std::string_view line, std::size_t max_bytes);

bool ParseInt64(std::string_view text, std::int64_t& out);  // optional sign and digits only
bool StartsWith(std::string_view text, std::string_view prefix);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

}  // namespace hoserush::server
