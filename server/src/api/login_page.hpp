#pragma once
// Where the game sends the player to link a ZEBEDEE account. The game opens this server's entry,
// /login/zbd/v0/oauth2/authorize with the authorize fields, and the entry sends the browser on to
// ZEBEDEE's own page when the real service is set, or to the development login while it stands
// in. So one game build links against either, and only the server is configured.
#include <optional>

#include "api/api.hpp"

namespace hoserush::server {

// nullopt when the path is not the entry.
std::optional<HttpResponse> RouteLoginPage(Core& core, const RequestView& request);

}  // namespace hoserush::server
