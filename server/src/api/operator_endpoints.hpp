#pragma once
// What a load balancer and a monitor ask an instance: is the process up (/health), may it take
// requests (/ready), and its counters (/metrics, for the operator only).
#include <optional>

#include "api/api.hpp"

namespace hoserush::server {

// nullopt when the path is none of theirs.
std::optional<HttpResponse> RouteOperatorEndpoints(Core& core, const RequestView& request);

}  // namespace hoserush::server
