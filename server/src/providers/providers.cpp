#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "hoserush/json_bounds.hpp"

#include "providers/http_client.hpp"
#include "providers/providers_impl.hpp"
#include "text.hpp"

namespace hoserush::server {
namespace {

class Transport : public HttpTransport {
public:
    // The second duration is the timeout capped at five seconds: 30 s gives 5 s, while 3 s stays 3
    // s.
    Transport(std::function<HttpResponse(const HttpRequest&)> self, std::chrono::seconds timeout)
        : self_(std::move(self)),
          client_(HttpClientOptions{
              timeout, std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(5)),
              256 * 1024, ""}) {}

    HttpResponse Send(const std::string& method, const std::string& url,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      const std::string& body, const std::string& content_type) override {
        if (StartsWith(url, "/")) {
            HttpRequest request{method, url, headers, body};
            // The handler takes no separate content type, so a non-empty one becomes an ordinary
            // header.
            if (!content_type.empty()) request.headers.emplace_back("Content-Type", content_type);
            return self_(request);
        }
        return client_.Send(method, url, headers, body, content_type);
    }

private:
    std::function<HttpResponse(const HttpRequest&)> self_;
    HttpClient client_;
};

// Accepts every payout; the payout rows in the store are the record of what was paid.
class SandboxPayouts : public PayoutProvider {
public:
    // The id depends on the reference alone, so a repeated payment gets the same id: w1 gives
    // sandbox-w1.
    Result Pay(const Request& request) override {
        return {TransferAnswer::Done, "sandbox-" + request.reference, ""};
    }
};

// A refusal is the service's own word about this transfer (a 4xx answer); anything else, from a
// dropped connection to a server error, leaves the outcome unknown.
TransferAnswer Classify(int status, bool done) {
    if (status == 200 && done) return TransferAnswer::Done;
    // A timeout (408) or a rate limit (429) is not a final word on the transfer. So 400 is
    // Refused, while 429, 503 and a 200 without done are Unknown.
    if (status >= 400 && status < 500 && status != 408 && status != 429)
        return TransferAnswer::Refused;
    return TransferAnswer::Unknown;
}

// A service's answer is read with the same bounds as a request: it comes from outside too.
Json ParseOrEmpty(const std::string& text) {
    std::string reason;
    return ReadBoundedJson<Json>(text, reason).value_or(Json::object());
}

// Gives an empty string when the field is missing or is not a string. The contains test must come
// before j[key], because on a const Json that operator requires the key to exist.
std::string StringAt(const Json& j, const char* key) {
    return j.is_object() && j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : "";
}

// ZEBEDEE's login: POST {base}v1/oauth2/token (JSON, with the client secret), then
// GET {base}v1/oauth2/user with the project's `apikey` and the `usertoken` just issued.
class OAuthIdentity : public IdentityProvider {
public:
    OAuthIdentity(HttpTransport& transport, std::string base, std::string secret,
                  std::string api_key)
        : transport_(transport),
          base_(std::move(base)),
          secret_(std::move(secret)),
          api_key_(std::move(api_key)) {}

    // Works in two steps: the code is exchanged for an access token, and that token, kept only for
    // this call, fetches the account.
    Result ExchangeCode(const Exchange& e) override {
        Json form{{"client_id", e.client_id},
                  {"client_secret", secret_},
                  {"code", e.code},
                  {"code_verifier", e.code_verifier},
                  {"grant_type", e.grant_type},
                  {"redirect_uri", e.redirect_uri}};
        HttpResponse token =
            transport_.Send("POST", base_ + "v1/oauth2/token", {}, form.dump(), "application/json");
        Json token_json = ParseOrEmpty(token.body);
        std::string access = StringAt(token_json, "access_token");
        // A 200 whose body lacks the token is a refused login too. The service's own description
        // is preferred over the fixed text.
        if (token.status != 200 || access.empty()) {
            std::string why = StringAt(token_json, "error_description");
            return {false, "", "", why.empty() ? "the login was refused" : why};
        }
        std::vector<std::pair<std::string, std::string>> headers{{"usertoken", access}};
        if (!api_key_.empty()) headers.emplace_back("apikey", api_key_);
        HttpResponse user = transport_.Send("GET", base_ + "v1/oauth2/user", headers, "", "");
        Json user_json = ParseOrEmpty(user.body);
        const Json data = user_json.is_object() && user_json.contains("data") ? user_json["data"]
                                                                              : Json::object();
        // The gamertag is required but the email is not: an account without one still succeeds,
        // with an empty email.
        if (user.status != 200 || StringAt(data, "gamertag").empty())
            return {false, "", "", "the account data could not be read"};
        return {true, StringAt(data, "email"), StringAt(data, "gamertag"), ""};
    }

private:
    // Held by reference here and in the other clients, so the transport must outlive them.
    HttpTransport& transport_;
    std::string base_;
    std::string secret_;
    std::string api_key_;
};

class WalletClient : public WalletProvider {
public:
    WalletClient(HttpTransport& transport, std::string base, std::string key)
        : transport_(transport), base_(std::move(base)), key_(std::move(key)) {}

    Account CheckToken(const std::string& token) override {
        HttpResponse r = transport_.Send("GET", base_ + "api/v1/account", Headers(token), "", "");
        Json j = ParseOrEmpty(r.body);
        // contains is false for anything but an object, so an array as body ends here and
        // j["data"] below is reached only when it exists.
        if (r.status != 200 || !j.contains("data")) return {false, "", StringAt(j, "message")};
        return {true, StringAt(j["data"], "account"), ""};
    }

    Deposit MakeDeposit(const std::string& token, const std::string& symbol, std::int64_t amount,
                        const std::string& reference) override {
        Json body{{"symbol", symbol}, {"amount", amount}, {"reference", reference}};
        HttpResponse r;
        try {
            r = transport_.Send("POST", base_ + "api/v1/deposits", Headers(token), body.dump(),
                                "application/json");
        } catch (const std::exception& e) {
            // The service may have received the request before the connection broke, so this must
            // not count as Refused. FindDeposit can ask later with the same reference.
            return {TransferAnswer::Unknown, "", e.what()};
        }
        return Answer(r);
    }

    // Needs the service key but not the player's token, so a deposit can be looked up without the
    // player. The reference is encoded because a slash in it would otherwise change the path.
    Deposit FindDeposit(const std::string& reference) override {
        HttpResponse r;
        try {
            r = transport_.Send("GET", base_ + "api/v1/deposits/" + PercentEncode(reference),
                                {{"X-Api-Key", key_}}, "", "");
        } catch (const std::exception& e) {
            return {TransferAnswer::Unknown, "", e.what()};
        }
        // Classify would call a 404 Refused as well; returning here gives it a fixed text. A
        // lookup that fails in another way, such as with a 500, stays Unknown.
        if (r.status == 404) return {TransferAnswer::Refused, "", "no such deposit"};
        return Answer(r);
    }

private:
    // Done needs both a 200 and a true success, and then carries the reference from the service's
    // data. Other answers carry the service's message or, without one, the status as text, such as
    // status 503.
    static Deposit Answer(const HttpResponse& r) {
        Json j = ParseOrEmpty(r.body);
        // value() throws on anything but an object, so is_object is tested first.
        bool done = j.is_object() && j.value("success", false);
        TransferAnswer answer = Classify(r.status, done);
        if (answer == TransferAnswer::Done)
            return {answer, StringAt(j.contains("data") ? j["data"] : Json::object(), "reference"),
                    ""};
        std::string why = StringAt(j, "message");
        return {answer, "", why.empty() ? "status " + std::to_string(r.status) : why};
    }

    std::vector<std::pair<std::string, std::string>> Headers(const std::string& token) const {
        return {{"X-Api-Key", key_}, {"Authorization", "Bearer " + token}};
    }

    HttpTransport& transport_;
    std::string base_;
    std::string key_;
};

// ZEBEDEE's payment to a gamer tag: POST {base}v0/gamertag/send-payment with the project's
// `apikey`, the amount in millisatoshis as text and our reference as `internalId`. A repeat of a
// reference is sent only when the first answer was lost; the outbox never sends two at once.
class ZebedeePayouts : public PayoutProvider {
public:
    ZebedeePayouts(HttpTransport& transport, std::string base, std::string key)
        : transport_(transport), base_(std::move(base)), key_(std::move(key)) {}

    Result Pay(const Request& request) override {
        Json body{{"gamertag", request.gamertag},
                  {"amount", std::to_string(request.amount_sats * 1000)},
                  {"description", "Hoserush withdrawal"},
                  {"internalId", request.reference}};
        HttpResponse r;
        try {
            r = transport_.Send("POST", base_ + "v0/gamertag/send-payment", {{"apikey", key_}},
                                body.dump(), "application/json");
        } catch (const std::exception& e) {
            // Refused would claim that nothing was paid, which a lost answer cannot show.
            return {TransferAnswer::Unknown, "", e.what()};
        }
        Json j = ParseOrEmpty(r.body);
        const Json data = j.is_object() && j.contains("data") && j["data"].is_object()
                              ? j["data"]
                              : Json::object();
        // A payment still in flight has no outcome yet; one in error is ZEBEDEE's refusal.
        std::string status = StringAt(data, "status");
        bool success = j.is_object() && j.value("success", false);
        // This has to come before the settled test: there, error or failed with a true success
        // would count as settled, and Classify would turn the 200 into Done.
        if (r.status == 200 && success && (status == "error" || status == "failed"))
            return {TransferAnswer::Refused, "", StringAt(j, "message")};
        // Any status other than the two in-flight ones counts as settled, a missing one included.
        // A 200 with success and pending gives settled false, and so Unknown.
        bool settled = success && status != "pending" && status != "processing";
        // A conflict is how a service may turn down a reference it has seen before: that payment
        // may well have gone out, so it is never taken for a refusal (which would refund it).
        TransferAnswer answer =
            r.status == 409 ? TransferAnswer::Unknown : Classify(r.status, settled);
        if (answer == TransferAnswer::Done) {
            // transactionId is preferred and id is the fallback; with neither, the payment is
            // still Done but its id is empty.
            std::string id = StringAt(data, "transactionId");
            return {answer, id.empty() ? StringAt(data, "id") : id, ""};
        }
        std::string why = StringAt(j, "message");
        return {answer, "", why.empty() ? "status " + std::to_string(r.status) : why};
    }

private:
    HttpTransport& transport_;
    std::string base_;
    std::string key_;
};

// A real service gets its key with every call, so it is reached over https; plain http only on
// this machine (a fake in a test, a local proxy that adds TLS).
std::string CheckedBase(std::string url, const char* service) {
    // Clients append paths such as v1/oauth2/token directly, so the slash must be there. An empty
    // URL becomes a single slash, which sends that client's requests to the in-process handler.
    if (url.empty() || url.back() != '/') url += '/';
    if (StartsWith(url, "/") || StartsWith(url, "https://")) return url;
    for (const char* local : {"http://127.0.0.1", "http://localhost", "http://[::1]"}) {
        // min keeps substr from throwing when the URL is shorter than the prefix.
        std::string rest = url.substr(std::min(url.size(), std::string(local).size()));
        // Only a path or a port may follow the host, so a longer name that merely begins with
        // localhost does not match.
        if (StartsWith(url, local) && (StartsWith(rest, "/") || StartsWith(rest, ":"))) return url;
    }
    throw std::runtime_error(
        std::string("the ") + service +
        " base URL must be https (plain http only on this machine): " + OriginOf(url));
}

}  // namespace

std::unique_ptr<HttpTransport> MakeTransport(std::function<HttpResponse(const HttpRequest&)> self,
                                             std::chrono::seconds timeout) {
    return std::make_unique<Transport>(std::move(self), timeout);
}

// CheckedBase runs before the client is built, so a URL it turns down throws std::runtime_error
// here and not at the first payment.
std::shared_ptr<PayoutProvider> MakePayoutClient(HttpTransport& transport, std::string base_url,
                                                 std::string api_key) {
    return std::make_shared<ZebedeePayouts>(transport, CheckedBase(std::move(base_url), "payout"),
                                            std::move(api_key));
}

std::shared_ptr<PayoutProvider> MakeSandboxPayouts() {
    return std::make_shared<SandboxPayouts>();
}

// The api_key may be empty; the account request then goes out without the apikey header.
std::shared_ptr<IdentityProvider> MakeOAuthIdentity(HttpTransport& transport, std::string base_url,
                                                    std::string client_secret,
                                                    std::string api_key) {
    return std::make_shared<OAuthIdentity>(transport, CheckedBase(std::move(base_url), "ZEBEDEE"),
                                           std::move(client_secret), std::move(api_key));
}

// The key is fixed for the client while the player's token comes with each call, so one client can
// serve many players.
std::shared_ptr<WalletProvider> MakeWalletClient(HttpTransport& transport, std::string base_url,
                                                 std::string api_key) {
    return std::make_shared<WalletClient>(transport, CheckedBase(std::move(base_url), "wallet"),
                                          std::move(api_key));
}

}  // namespace hoserush::server
