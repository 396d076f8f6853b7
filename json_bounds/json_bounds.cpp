#include "hoserush/json_bounds.hpp"

namespace hoserush {
namespace {

// True when arrays and objects in `text` open more than `bound` deep, counted as a parser
// counts them in well-formed JSON. Malformed text may be miscounted; the parser refuses it anyway.
bool DeeperThan(std::string_view text, std::size_t bound) {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > bound) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

template <class BasicJson>
std::optional<BasicJson> ReadBoundedJson(std::string_view text, std::string& reason,
                                         std::size_t max_depth) {
    if (DeeperThan(text, max_depth)) {
        reason = "is nested deeper than " + std::to_string(max_depth) + " levels";
        return std::nullopt;
    }
    // The library's own messages quote the text they stopped at: none of it goes on.
    try {
        return BasicJson::parse(text);
    } catch (const nlohmann::json::out_of_range&) {
        reason = "has a number out of range";
    } catch (const nlohmann::json::parse_error& e) {
        reason = "is not well-formed JSON (UTF-8) at byte " + std::to_string(e.byte);
    } catch (const nlohmann::json::exception&) {
        reason = "is not well-formed JSON (UTF-8)";
    }
    return std::nullopt;
}

template std::optional<nlohmann::json> ReadBoundedJson(std::string_view, std::string&, std::size_t);
template std::optional<nlohmann::ordered_json> ReadBoundedJson(std::string_view, std::string&,
                                                               std::size_t);

}  // namespace hoserush
