/*
 * Holds the table of paths the server answers and matches a request's decoded segments against it.
 * The table's last entry is a catch-all for the browser build's files, so the code treats it
 * apart: ApiRoutes leaves it out, KnownPath tries the other patterns first, and IsWebFilePath then
 * decides whether the path may be a file's. All of it is constant data and pure functions, with no
 * state to guard.
 */
#include "api/routes.hpp"

#include <array>
#include <string_view>

namespace hoserush::server {
namespace {

using B = BodyKind;

// The "**" entry must stay last, because ApiRoutes drops the last entry by position. An entry
// added after it would be lost to KnownPath, and "**" itself would then match every path that has
// a segment.
constexpr std::array kRoutes = {
    // the operator's endpoints and the login entry
    RouteEntry{"GET, HEAD", "health", B::None},
    RouteEntry{"GET, HEAD", "ready", B::None},
    RouteEntry{"GET, HEAD", "metrics", B::None},
    RouteEntry{"GET, HEAD", "login/zbd/v0/oauth2/authorize", B::None},
    // the /v1 API
    RouteEntry{"POST", "v1/login/custom-id", B::Json},
    RouteEntry{"GET", "v1/account", B::None},
    RouteEntry{"PUT", "v1/account/display-name", B::Json},
    RouteEntry{"GET, POST", "v1/account/recovery", B::Json},
    RouteEntry{"POST", "v1/statistics", B::Json},
    RouteEntry{"GET", "v1/leaderboards/*", B::None},
    RouteEntry{"GET", "v1/leaderboards/*/around-me", B::None},
    RouteEntry{"GET", "v1/inventory", B::None},
    RouteEntry{"GET", "v1/payouts", B::None},
    RouteEntry{"GET", "v1/admin/tournaments", B::None},
    RouteEntry{"POST", "v1/functions/*", B::Json},
    RouteEntry{"POST", "v1/tournament-runs", B::None},
    RouteEntry{"GET", "v1/tournament-runs/*", B::None},
    RouteEntry{"POST", "v1/tournament-runs/*/upload", B::Json},
    RouteEntry{"GET", "v1/tournament-runs/*/recipe", B::None},
    RouteEntry{"POST", "v1/verifier/claim", B::Json},
    RouteEntry{"POST", "v1/verifier/runs/*", B::Json},
    RouteEntry{"GET", "v1/admin/runs", B::None},
    // the stand-ins
    RouteEntry{"GET", "api/ip", B::None},
    RouteEntry{"GET", "timemanager.php", B::None},
    RouteEntry{"GET, PUT", "rtdb/**", B::Json},
    RouteEntry{"GET, POST", "dev/zbd/v0/oauth2/authorize", B::Form},
    RouteEntry{"POST", "dev/zbd/v0/oauth2/token", B::FormOrJson},
    RouteEntry{"POST", "dev/zbd/v1/oauth2/token", B::FormOrJson},
    RouteEntry{"GET", "dev/zbd/v0/oauth2/user", B::None},
    RouteEntry{"GET", "dev/zbd/v1/oauth2/user", B::None},
    RouteEntry{"GET, POST", "dev/wallet/login", B::Form},
    RouteEntry{"GET", "dev/wallet/api/v1/account", B::None},
    RouteEntry{"GET", "dev/wallet/api/v1/balance", B::None},
    RouteEntry{"POST", "dev/wallet/api/v1/deposits", B::Json},
    RouteEntry{"GET", "dev/wallet/api/v1/deposits/*", B::None},
    // the browser build's files, when `web-root` is set (IsWebFilePath)
    RouteEntry{"GET, HEAD", "**", B::None},
};

// Every entry but the files' last one.
std::span<const RouteEntry> ApiRoutes() {
    return std::span<const RouteEntry>(kRoutes).first(kRoutes.size() - 1);
}

// A pattern without a slash, such as "health", comes back whole: find gives npos, and substr takes
// that as the rest.
std::string_view FirstSegment(std::string_view pattern) {
    return pattern.substr(0, pattern.find('/'));
}

}  // namespace

std::span<const RouteEntry> Routes() {
    return kRoutes;
}

bool PatternMatches(std::string_view pattern, const std::vector<std::string>& segments) {
    std::size_t i = 0;
    for (std::size_t start = 0; start <= pattern.size(); ++i) {
        std::size_t end = pattern.find('/', start);
        if (end == std::string_view::npos) end = pattern.size();
        const std::string_view part = pattern.substr(start, end - start);
        if (part == "**") return i < segments.size();
        if (i >= segments.size() || (part != "*" && part != segments[i])) return false;
        // At the last part this becomes pattern.size() + 1, which ends the loop.
        start = end + 1;
    }
    // Segments left over once the pattern is used up mean no match.
    return i == segments.size();
}

bool KnownPath(const std::vector<std::string>& segments) {
    for (const RouteEntry& r : ApiRoutes())
        if (PatternMatches(r.pattern, segments)) return true;
    // The "**" pattern is not tried here, since it would make an unknown path such as
    // "/v1/nothing" known.
    return IsWebFilePath(segments);
}

bool IsWebFilePath(const std::vector<std::string>& segments) {
    if (segments.empty()) return false;
    // Compares the first segment alone: "v1" rules out everything below it, while {"index.html"}
    // passes.
    for (const RouteEntry& r : ApiRoutes())
        if (FirstSegment(r.pattern) == segments[0]) return false;
    return true;
}

}  // namespace hoserush::server
