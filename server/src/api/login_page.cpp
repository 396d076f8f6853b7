#include "api/login_page.hpp"

namespace hoserush::server {

std::optional<HttpResponse> RouteLoginPage(Core& core, const RequestView& request) {
    if (request.path != "/login/zbd/v0/oauth2/authorize") return std::nullopt;
    if (request.raw.method != "GET" && request.raw.method != "HEAD")
        return ErrorResponse(405, "method_not_allowed", "Use GET.");
    // The fields go on as the game wrote them: the page checks them, and the exchange later
    // checks the client id, the PKCE verifier and the code.
    const std::string& target = request.raw.target;
    const std::size_t q = target.find('?');
    const std::string base =
        core.settings.zbd_base_url.empty() ? "/dev/zbd/" : core.settings.zbd_base_url;
    return Redirect(base + "v0/oauth2/authorize" +
                    (q == std::string::npos ? "" : target.substr(q)));
}

}  // namespace hoserush::server
