#pragma once
// GET and POST /v1/account/recovery: the older player a device's fresh ZEBEDEE login may take
// over (economy/recovery.hpp), and the take-over itself, which answers as a login would but with
// no ticket: the device logs in again with its own identifier and is the older player then.
#include <optional>

#include "api/api.hpp"

namespace hoserush::server {

// nullopt when the path is none of theirs.
std::optional<HttpResponse> RouteRecovery(Core& core, const RequestView& request);

}  // namespace hoserush::server
