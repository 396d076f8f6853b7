#pragma once
// The default providers: sandbox or ZEBEDEE payouts and HTTP clients for the identity and wallet
// services (by default pointed at this server's own development stand-ins, reached without
// sockets).
#include <chrono>
#include <functional>
#include <memory>

#include "core.hpp"

namespace hoserush::server {

std::unique_ptr<HttpTransport> MakeTransport(std::function<HttpResponse(const HttpRequest&)> self,
                                             std::chrono::seconds timeout);
std::shared_ptr<PayoutProvider> MakeSandboxPayouts();
// ZEBEDEE payouts to gamer tags; `base_url` such as "https://api.zebedee.io/".
std::shared_ptr<PayoutProvider> MakePayoutClient(HttpTransport& transport, std::string base_url,
                                                 std::string api_key);
// `base_url` ends in "/": "https://api.example/" or a path of this server such as "/dev/zbd/".
// `api_key` is the project's ZEBEDEE key, which the user read needs; empty sends none.
std::shared_ptr<IdentityProvider> MakeOAuthIdentity(HttpTransport& transport, std::string base_url,
                                                    std::string client_secret, std::string api_key);
std::shared_ptr<WalletProvider> MakeWalletClient(HttpTransport& transport, std::string base_url,
                                                 std::string api_key);

}  // namespace hoserush::server
