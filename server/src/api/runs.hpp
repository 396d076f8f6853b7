#pragma once
// The tournament runs' calls: a player starts a run and uploads it; a verifier claims runs and
// reports what their replays made; the operator reads the runs kept for review.
#include <optional>

#include "api/api.hpp"

namespace hoserush::server {

// nullopt when the path is none of theirs.
std::optional<HttpResponse> RouteRuns(Core& core, const RequestView& request);

}  // namespace hoserush::server
