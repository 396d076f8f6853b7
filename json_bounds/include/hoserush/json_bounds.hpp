#pragma once
// JSON that comes from outside (a request body, a run's recipe, a service's answer), read with
// a bound on its nesting. The library parses without recursion, but copying or writing out a
// value recurses once per level: a body a few hundred kilobytes deep would overflow
// the stack of whichever thread walks it. So text nested deeper than the bound is refused before
// the parser sees it, and every value read here is safe to walk.
// Numbers past what a double holds (1e309, a 5 000-digit integer) are refused as well. The
// reasons are one short line and never quote the text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hoserush {

// Far above any body the game sends (an upload with its recipe is four levels deep), far below what
// a walk of the values can take on a thread's stack (tens of thousands).
inline constexpr std::size_t kMaxJsonDepth = 64;

// The document in `text`, or nullopt with `reason` saying in a few words what is wrong with it,
// to follow its subject: "the body " + "is nested deeper than 64 levels". Made for the library's
// two kinds of value, nlohmann::json (the game's) and nlohmann::ordered_json (the server's).
template <class BasicJson = nlohmann::json>
std::optional<BasicJson> ReadBoundedJson(std::string_view text, std::string& reason,
                                         std::size_t max_depth = kMaxJsonDepth);

extern template std::optional<nlohmann::json> ReadBoundedJson(std::string_view, std::string&,
                                                              std::size_t);
extern template std::optional<nlohmann::ordered_json> ReadBoundedJson(std::string_view,
                                                                      std::string&, std::size_t);

}  // namespace hoserush
