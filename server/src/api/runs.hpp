#pragma once
// The tournament runs' calls: a player starts a run and uploads it; a verifier claims runs and
// reports what their replays made; the operator reads the runs kept for review.
#include <optional>

#include "api/api.hpp"

namespace hoserush::server {

// nullopt when the path is none of theirs.
std::optional<HttpResponse> RouteRuns(Core& core, const RequestView& request);

// The head of an upload, before its large body is read: the ticket's player owns the run. 100
// when the body may come; throws the 401, 404, 405 or 429 answer.
HttpResponse AdmitUpload(Core& core, const RequestView& request);

// The body a request to `target` may carry: a run's upload, its recipe with room for the score;
// any other, max_body_bytes.
std::size_t BodyLimit(const Settings& settings, std::string_view target);

}  // namespace hoserush::server
