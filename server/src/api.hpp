#pragma once
// Routing of one request: the /v1 API, the stand-in services, and the error answers.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core.hpp"

namespace hoserush::server {

struct RequestView {
    const HttpRequest& raw;
    std::string path;                   // percent-decoded
    std::vector<std::string> segments;  // path split at "/", each percent-decoded
    std::map<std::string, std::string> query;
    std::string Header(const std::string& name) const;
};

HttpResponse JsonResponse(int status, const Json& body);
HttpResponse ErrorResponse(int status, const std::string& code, const std::string& message);

HttpResponse Route(Core& core, const HttpRequest& request);

// The stand-in services; nullopt when the path is none of theirs.
std::optional<HttpResponse> RouteStandIns(Core& core, const RequestView& request);

}  // namespace hoserush::server
