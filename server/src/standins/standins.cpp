// Stand-ins for the outside services, so that one process runs everything on one machine:
// world time, the realtime directory of linked accounts, a development ZEBEDEE login (OAuth 2
// authorization code with PKCE) and a development wallet service.
#include <chrono>
#include <cstdio>

#include "hoserush/json_bounds.hpp"

#include "api/api.hpp"
#include "crypto.hpp"
#include "standins/return_addresses.hpp"
#include "text.hpp"

namespace hoserush::server {
namespace {

// In seconds, as expires_in reports it; Token multiplies it by 1000 for the stored expiry, which
// is in milliseconds.
constexpr std::int64_t kAccessTokenSeconds = 3600;

HttpResponse Text(int status, const std::string& body, const std::string& type) {
    HttpResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", type);
    r.body = body;
    return r;
}

// Escapes the title in both places but inserts `inner` as it stands, so a caller must escape each
// request value it puts there, as AuthorizePage does.
HttpResponse Html(int status, const std::string& title, const std::string& inner) {
    return Text(
        status,
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        // A phone shows these pages at its own width: the browser build sends its players here.
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
            HtmlEscape(title) + "</title></head><body><h1>" + HtmlEscape(title) + "</h1>" + inner +
            "</body></html>",
        "text/html; charset=utf-8");
}

std::string WithQuery(const std::string& url, const std::string& query) {
    return url + (url.find('?') == std::string::npos ? "?" : "&") + query;
}

// The limit counts bytes, not characters: 64 bytes hold only 32 letters of two bytes each. An
// empty text is refused too, so callers need no check of their own for a missing field.
bool PlainText(const std::string& s, std::size_t max_bytes) {
    if (s.empty() || s.size() > max_bytes || !DecodeUtf8(s)) return false;
    // The bytes are read as unsigned: where char is signed, the bytes of a non-ASCII letter would
    // be negative, fall below 0x20 and be refused.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

// Checks the shape only: one "@" with something on both sides and no space. "a@b" passes; "@b",
// "a@" and "a@b@c" do not.
bool LooksLikeEmail(const std::string& s) {
    auto at = s.find('@');
    return PlainText(s, 254) && at != std::string::npos && at > 0 && at + 1 < s.size() &&
           s.find('@', at + 1) == std::string::npos && s.find(' ') == std::string::npos;
}

// Checks length and alphabet without decoding; "=" padding is refused. `pkce_chars` adds "." and
// "~", which a PKCE code verifier may contain but base64url text may not.
bool Base64UrlText(const std::string& s, std::size_t min, std::size_t max, bool pkce_chars) {
    if (s.size() < min || s.size() > max) return false;
    for (char c : s) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || (pkce_chars && (c == '.' || c == '~'));
        if (!ok) return false;
    }
    return true;
}

// The text fields of a form or JSON body; nullopt with `reason` when the JSON cannot be read.
std::optional<std::map<std::string, std::string>> FormOrJson(const RequestView& request,
                                                             std::string& reason) {
    std::map<std::string, std::string> out;
    // Matched as a part of the header, so "application/json; charset=utf-8" counts as JSON too.
    // Everything else is read as a form.
    if (request.Header("Content-Type").find("json") != std::string::npos) {
        std::optional<Json> body = ReadBoundedJson<Json>(request.raw.body, reason);
        if (!body) return std::nullopt;
        // Fields that are not strings are dropped, and a body that is an array or a number gives
        // an empty map: the caller then sees missing parameters, not an unreadable body.
        if (body->is_object())
            for (auto& [k, v] : body->items())
                if (v.is_string()) out[k] = v.get<std::string>();
        return out;
    }
    // A form that cannot be parsed also becomes an empty map and leaves `reason` alone; nullopt
    // comes from the JSON branch only.
    return ParseQuery(request.raw.body).value_or(out);
}

// A missing key and an empty value look the same to the caller.
std::string Param(const std::map<std::string, std::string>& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

// The scheme is compared without regard to case. "Bearer " with nothing after it has just 7
// characters and gives the empty string, which callers take as no token.
std::string BearerToken(const RequestView& request) {
    std::string auth = request.Header("Authorization");
    if (auth.size() > 7 && EqualsIgnoreCase(auth.substr(0, 7), "Bearer ")) return auth.substr(7);
    return {};
}

// ---- world time ------------------------------------------------------------------------------

HttpResponse WorldTime(Core& core) {
    using namespace std::chrono;
    // Read once, so that the date, the weekday and the Unix time describe the same instant.
    TimePoint now = core.Now();
    std::string iso = FormatIsoWithOffset(now);
    // Rounds down to midnight UTC, from which the weekday is taken. c_encoding counts from Sunday
    // as 0, so 2024-12-18, a Wednesday, gives 3.
    sys_days day = floor<days>(now);
    return JsonResponse(200, Json{{"abbreviation", "UTC"},
                                  {"datetime", iso},
                                  {"day_of_week", weekday(day).c_encoding()},
                                  {"dst", false},
                                  {"timezone", "Etc/UTC"},
                                  {"unixtime", ToMillis(now) / 1000},
                                  {"utc_datetime", iso},
                                  {"utc_offset", "+00:00"}});
}

// "<date>/<time>": the game splits the body at "/", so the date piece itself has no slash.
HttpResponse TimePage(Core& core) {
    std::string iso = FormatIsoUtc(ToMillis(core.Now()) / 1000);  // 2024-12-18T09:43:07Z
    // Cuts out characters 0 to 9 and 11 to 18, leaving the "T" and the "Z" behind: the example
    // above becomes "2024-12-18/09:43:07".
    return Text(200, iso.substr(0, 10) + "/" + iso.substr(11, 8), "text/plain; charset=utf-8");
}

// ---- realtime directory ----------------------------------------------------------------------

// A record holds an e-mail address: only the player whose linked ZEBEDEE account has the tag
// reads or writes it. Throws the 401 or 429 answer; returns the 403 one.
std::optional<HttpResponse> CheckOwner(Core& core, const RequestView& request,
                                       const std::string& tag) {
    std::string player = TicketPlayer(core, request);
    std::optional<LinkedAccount> linked;
    core.store->Read([&](Tx& tx) { linked = tx.FindLinkedAccount(player); });
    // The tag is compared exactly, upper and lower case included. A player with no linked account
    // gets the same 403 as one with another tag.
    if (!linked || linked->gamertag != tag)
        return ErrorResponse(403, "forbidden",
                             "Only the player whose linked ZEBEDEE account has this gamer tag "
                             "may use its record.");
    return std::nullopt;
}

// Serves one record per key: "/rtdb/ann.json" has the key "ann", which is also the gamer tag
// CheckOwner asks for. The cheap refusals (path, method, rate, size) come before the ownership
// check, which needs the store.
HttpResponse Directory(Core& core, const RequestView& request) {
    const LimitSettings& limits = core.settings.limits;
    const std::string prefix = "/rtdb/";
    // Relies on RouteStandIns having matched the prefix; substr throws for a path shorter than it.
    std::string key = request.path.substr(prefix.size());
    const std::string suffix = ".json";
    // The "<=" also refuses "/rtdb/.json", which would leave an empty key.
    if (key.size() <= suffix.size() ||
        key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
        return ErrorResponse(404, "not_found", "Directory paths end in .json.");
    key.resize(key.size() - suffix.size());
    const std::string& method = request.raw.method;
    if (method != "GET" && method != "PUT")
        return ErrorResponse(405, "method_not_allowed", "Use PUT or GET.");
    // Used twice: for the body as sent and for its text after it has been parsed and written out
    // again.
    auto too_large = [&] {
        return ErrorResponse(413, "payload_too_large",
                             "A directory record may have at most " +
                                 std::to_string(limits.directory_max_bytes) + " bytes.");
    };
    if (method == "PUT") {
        // Every attempt counts, also a refused one: a flood is refused before any work.
        LimitAddress(core, core.limiters.directory_writes, limits.directory_writes_per_address,
                     request, "Too many directory writes");
        if (request.raw.body.size() > limits.directory_max_bytes) return too_large();
    }
    // With dev_open_directory set no ticket is looked at, and whoever knows a key can read or
    // write its record. The write limit and the size limit still hold.
    if (!limits.dev_open_directory)
        if (auto refused = CheckOwner(core, request, key)) return *refused;
    if (method == "GET") {
        std::optional<std::string> body;
        core.store->Read([&](Tx& tx) { body = tx.DirectoryEntry(key); });
        // A missing record is not a 404: the answer is 200 with the JSON value null.
        return Text(200, body.value_or("null"), "application/json; charset=utf-8");
    }
    std::string reason;
    const std::optional<Json> body = ReadBoundedJson<Json>(request.raw.body, reason);
    if (!body) return ErrorResponse(400, "invalid_json", "The body " + reason + ".");
    // What is stored, and sent back, is the parsed value written out anew, so spaces between
    // tokens are gone. It can also grow: 1e5 comes out as 100000.0, hence the second size check.
    std::string stored = body->dump();
    // Numbers may come back longer than they were sent.
    if (stored.size() > limits.directory_max_bytes) return too_large();
    core.store->Write([&](Tx& tx) { tx.PutDirectoryEntry(key, stored, ToMillis(core.Now())); });
    return Text(200, stored, "application/json; charset=utf-8");
}

// ---- development ZEBEDEE login ---------------------------------------------------------------

struct AuthorizeRequest {
    // Holds the parameters as they were sent, unchecked; a missing one is empty. `method` is the
    // code_challenge_method, not the HTTP method.
    std::string client_id, redirect_uri, response_type, code_challenge, method, state, scope;
};

// The values are matched to the fields by position. All are strings, so a changed order in the
// struct or here would still compile and mix them up.
AuthorizeRequest ReadAuthorize(const std::map<std::string, std::string>& p) {
    return {
        Param(p, "client_id"),      Param(p, "redirect_uri"),          Param(p, "response_type"),
        Param(p, "code_challenge"), Param(p, "code_challenge_method"), Param(p, "state"),
        Param(p, "scope")};
}

// The addresses a development service may send the player back to: the configured ones and the
// server's own page, where the browser build runs and comes back to itself.
std::vector<std::string> ReturnAddresses(const Core& core, std::vector<std::string> configured) {
    // `configured` is a copy, so the settings themselves do not grow with each request.
    if (!core.own_page.empty()) configured.push_back(core.own_page);
    return configured;
}

// An answer when the request cannot go back to the app; nullopt when it can.
std::optional<HttpResponse> CheckClient(Core& core, const AuthorizeRequest& a) {
    // Both refusals are pages rather than redirects: until the app and its address are accepted,
    // nothing may be sent to redirect_uri.
    if (a.client_id != core.settings.zbd_client_id)
        return Html(400, "Unknown app", "<p>This app is not registered.</p>");
    if (!AcceptedReturn(a.redirect_uri,
                        ReturnAddresses(core, core.settings.dev_oauth_return_addresses)))
        return Html(400, "Unknown return address",
                    "<p>The redirect address is not registered for this app.</p>");
    return std::nullopt;
}

// Returns the OAuth error code that AuthorizeError carries back to the app, or nullopt when the
// request can go on.
std::optional<std::string> CheckAuthorize(const AuthorizeRequest& a) {
    if (a.response_type != "code") return "unsupported_response_type";
    // Only S256 is taken, not "plain". A SHA-256 hash has 32 bytes, which are exactly 43 base64url
    // characters without padding, so another length cannot be a challenge.
    if (a.method != "S256" || !Base64UrlText(a.code_challenge, 43, 43, false))
        return "invalid_request";
    return std::nullopt;
}

// To be called only after CheckClient has accepted redirect_uri. The error is one of the fixed
// codes above and goes in as it is; the state comes from the request and is encoded.
HttpResponse AuthorizeError(const AuthorizeRequest& a, const std::string& error) {
    return Redirect(
        WithQuery(a.redirect_uri, "error=" + error + "&state=" + PercentEncode(a.state)));
}

// The hidden fields carry the whole request through the form, since the server keeps nothing
// between the GET and the POST. Their names must be the ones ReadAuthorize looks up, or the POST
// loses that parameter.
HttpResponse AuthorizePage(const AuthorizeRequest& a, const std::string& notice) {
    auto hidden = [](const char* name, const std::string& value) {
        return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" +
               HtmlEscape(value) + "\">";
    };
    // The notice is empty on the first visit and set when the form comes back with bad input.
    std::string form =
        (notice.empty() ? "" : "<p><b>" + HtmlEscape(notice) + "</b></p>") +
        "<p>Development login: any gamer tag and e-mail address will do.</p>"
        "<form method=\"post\" action=\"authorize\">" +
        hidden("client_id", a.client_id) + hidden("redirect_uri", a.redirect_uri) +
        hidden("response_type", a.response_type) + hidden("code_challenge", a.code_challenge) +
        hidden("code_challenge_method", a.method) + hidden("state", a.state) +
        hidden("scope", a.scope) +
        "<label>Gamer tag <input name=\"gamertag\" required maxlength=\"64\"></label><br>"
        "<label>E-mail <input name=\"email\" type=\"email\" required maxlength=\"254\"></label><br>"
        "<button type=\"submit\">Allow</button></form>";
    return Html(200, "Log in with ZEBEDEE (development)", form);
}

// GET shows the form and POST issues the code. The POST repeats every check of the GET, as its
// hidden fields come from the browser and may have been changed.
HttpResponse Authorize(Core& core, const RequestView& request) {
    bool post = request.raw.method == "POST";
    // A POST is read from its body alone and a GET from its query alone; a body that cannot be
    // parsed counts as having no fields.
    auto params = post ? ParseQuery(request.raw.body).value_or(std::map<std::string, std::string>{})
                       : request.query;
    AuthorizeRequest a = ReadAuthorize(params);
    // Must come before CheckAuthorize, whose errors are redirected to the address accepted here.
    if (auto refused = CheckClient(core, a)) return *refused;
    if (auto error = CheckAuthorize(a)) return AuthorizeError(a, *error);
    if (!post) return AuthorizePage(a, "");
    std::string gamertag = Param(params, "gamertag");
    std::string email = Param(params, "email");
    if (!PlainText(gamertag, 64) || !LooksLikeEmail(email))
        return AuthorizePage(a, "Enter a gamer tag and a valid e-mail address.");
    // The app gets the code itself; the store gets only its SHA-256 hash, by which Token finds it
    // again.
    std::string code = RandomToken(32);
    std::int64_t expires =
        ToMillis(core.Now()) +
        std::chrono::duration_cast<std::chrono::milliseconds>(core.settings.oauth_code_ttl).count();
    // Ties the code to the app, the return address and the challenge, all of which Token compares.
    // The values are fixed before the transaction, so running the function again after a conflict
    // writes the same row.
    core.store->Write([&](Tx& tx) {
        tx.InsertOAuthCode(Sha256Hex(code), {a.client_id, a.redirect_uri, a.code_challenge,
                                             gamertag, email, expires});
    });
    return Redirect(WithQuery(a.redirect_uri, "code=" + code + "&state=" + PercentEncode(a.state)));
}

// The error form of OAuth 2, which its clients read, unlike the ErrorResponse used for a wrong
// method.
HttpResponse OAuthError(int status, const std::string& error, const std::string& description) {
    return JsonResponse(status, Json{{"error", error}, {"error_description", description}});
}

// Trades a code for an access token. The app's id and secret are checked before the code is
// consumed, so a caller without the secret cannot use up a player's code.
HttpResponse Token(Core& core, const RequestView& request) {
    if (request.raw.method != "POST") return ErrorResponse(405, "method_not_allowed", "Use POST.");
    std::string reason;
    const auto form = FormOrJson(request, reason);
    if (!form) return OAuthError(400, "invalid_request", "The body " + reason + ".");
    const std::map<std::string, std::string>& p = *form;
    if (Param(p, "grant_type") != "authorization_code")
        return OAuthError(400, "unsupported_grant_type", "Only authorization_code is served.");
    // An unknown id and a wrong secret get the same answer, so it does not tell which of the two
    // was wrong.
    if (Param(p, "client_id") != core.settings.zbd_client_id ||
        !ConstantTimeEquals(Param(p, "client_secret"), core.settings.zbd_client_secret))
        return OAuthError(401, "invalid_client", "Unknown client or wrong secret.");
    std::string verifier = Param(p, "code_verifier");
    std::optional<OAuthCodeRecord> code;
    // One instant serves both the code's expiry check and the new token's lifetime.
    std::int64_t now_ms = ToMillis(core.Now());
    // Consumed before the rest is checked: a code is good for one attempt only.
    core.store->Write([&](Tx& tx) { code = tx.ConsumeOAuthCode(Sha256Hex(Param(p, "code"))); });
    if (!code) return OAuthError(400, "invalid_grant", "The code is unknown or was used already.");
    // A code is good strictly before its expiry: one that expires at 5000 passes at 4999 and is
    // refused at 5000.
    if (code->expires_ms <= now_ms)
        return OAuthError(400, "invalid_grant", "The code has expired.");
    // The address must be the same text as in the authorize request; another accepted address will
    // not do.
    if (code->client_id != Param(p, "client_id") || code->redirect_uri != Param(p, "redirect_uri"))
        return OAuthError(400, "invalid_grant", "The code was issued to another app or address.");
    // Hashes the verifier's text with SHA-256 and compares the base64url form with the stored
    // challenge: only the app that began the login knows a verifier that fits.
    if (!Base64UrlText(verifier, 43, 128, true) ||
        !ConstantTimeEquals(Base64Url(Sha256(verifier)), code->code_challenge))
        return OAuthError(400, "invalid_grant", "The code verifier does not match the challenge.");
    std::string access = RandomToken(32);
    // A second transaction, after the one that consumed the code. If it fails, the code stays used
    // and the player has to log in again.
    core.store->Write([&](Tx& tx) {
        tx.InsertOAuthToken(Sha256Hex(access), {code->gamertag, code->email},
                            now_ms + kAccessTokenSeconds * 1000);
    });
    return JsonResponse(200, Json{{"access_token", access},
                                  {"token_type", "Bearer"},
                                  {"expires_in", kAccessTokenSeconds},
                                  {"scope", "user"}});
}

// Takes the token from the "usertoken" header and, when that is empty, from "Authorization:
// Bearer". An unknown and an expired token get the same 401.
HttpResponse UserInfo(Core& core, const RequestView& request) {
    std::string token = request.Header("usertoken");
    if (token.empty()) token = BearerToken(request);
    std::optional<LinkedAccount> user;
    std::int64_t now_ms = ToMillis(core.Now());
    if (!token.empty())
        core.store->Read([&](Tx& tx) { user = tx.OAuthTokenUser(Sha256Hex(token), now_ms); });
    if (!user) return OAuthError(401, "invalid_token", "The access token is unknown or expired.");
    return JsonResponse(200,
                        Json{{"success", true},
                             {"data", Json{{"email", user->email}, {"gamertag", user->gamertag}}}});
}

// ---- development wallet service --------------------------------------------------------------

HttpResponse WalletLogin(Core& core, const RequestView& request) {
    // The key and the return address come from the query on a POST as well, because the form posts
    // back to the same address; only the e-mail is in the body.
    std::string api_key = Param(request.query, "apiKey");
    std::string redirect = Param(request.query, "redirectUrl");
    if (!AcceptedReturn(redirect, ReturnAddresses(core, core.settings.dev_wallet_return_addresses)))
        return Html(400, "Unknown return address",
                    "<p>The app's return address is not allowed.</p>");
    // Every outcome, good or bad, travels as one JSON object, percent-encoded into the single
    // parameter "result". A failure has null as its data. It needs `redirect` to have been
    // accepted above.
    auto result = [&](bool success, const std::string& message, Json data) {
        Json body{{"success", success}, {"message", message}, {"data", std::move(data)}};
        return Redirect(WithQuery(redirect, "result=" + PercentEncode(body.dump())));
    };
    // The page of a browser shows its address: there the game names itself by its public id and
    // never sends the key, which the server alone uses for deposits.
    const std::string& app_id = core.settings.wallet_app_id;
    // An app id that is not set is left out of the comparison; otherwise a request without apiKey
    // would match it.
    const bool known = ConstantTimeEquals(api_key, core.settings.wallet_api_key) ||
                       (!app_id.empty() && ConstantTimeEquals(api_key, app_id));
    if (!known) return result(false, "This app is not known to the wallet.", Json());
    if (request.raw.method == "GET") {
        // The form posts back to this same address, so the key never appears in the page.
        return Html(200, "Connect your wallet (development)",
                    "<form method=\"post\"><label>E-mail <input name=\"email\" type=\"email\" "
                    "required maxlength=\"254\"></label><button type=\"submit\">Connect</button>"
                    "</form>");
    }
    if (request.raw.method != "POST")
        return ErrorResponse(405, "method_not_allowed", "Use GET or POST.");
    std::string email =
        Param(ParseQuery(request.raw.body).value_or(std::map<std::string, std::string>{}), "email");
    // Unlike the login page, bad input does not show the form again: the app gets a failed result
    // and has to start over.
    if (!LooksLikeEmail(email)) return result(false, "Enter a valid e-mail address.", Json());
    std::string token = RandomToken(32);
    std::int64_t expires =
        ToMillis(core.Now()) +
        std::chrono::duration_cast<std::chrono::milliseconds>(core.settings.wallet_token_ttl)
            .count();
    // As with the login's codes, only the hash is stored; the token itself goes to the app in the
    // result.
    core.store->Write([&](Tx& tx) { tx.InsertWalletToken(Sha256Hex(token), email, expires); });
    return result(true, "Connected", Json{{"email", email}, {"token", token}});
}

// The account behind the request's app key and wallet token, or the answer that refuses it.
std::optional<std::string> WalletAccount(Core& core, const RequestView& request,
                                         HttpResponse& refusal) {
    // Only the secret key counts here, not the public app id that WalletLogin also takes.
    // `refusal` is filled in just where nullopt is returned, so a caller reads it only then.
    if (!ConstantTimeEquals(request.Header("X-Api-Key"), core.settings.wallet_api_key)) {
        refusal = JsonResponse(403, Json{{"success", false}, {"message", "Unknown app key."}});
        return std::nullopt;
    }
    std::string token = BearerToken(request);
    std::optional<std::string> account;
    std::int64_t now_ms = ToMillis(core.Now());
    if (!token.empty())
        core.store->Read(
            [&](Tx& tx) { account = tx.WalletTokenAccount(Sha256Hex(token), now_ms); });
    if (!account)
        refusal = JsonResponse(401, Json{{"success", false}, {"message", "Invalid wallet token."}});
    return account;
}

// A deposit by its reference, asked with the app's key alone (the game's server settling a
// deposit whose answer it lost).
HttpResponse WalletDepositLookup(Core& core, const RequestView& request,
                                 const std::string& reference) {
    // WalletApi calls this before WalletAccount, so the key has to be checked here.
    if (!ConstantTimeEquals(request.Header("X-Api-Key"), core.settings.wallet_api_key))
        return JsonResponse(403, Json{{"success", false}, {"message", "Unknown app key."}});
    if (request.raw.method != "GET") return ErrorResponse(405, "method_not_allowed", "Use GET.");
    std::optional<WalletDepositRecord> deposit;
    core.store->Read([&](Tx& tx) { deposit = tx.FindWalletDeposit(reference); });
    if (!deposit)
        return JsonResponse(404, Json{{"success", false}, {"message", "No such deposit."}});
    return JsonResponse(200, Json{{"success", true},
                                  {"data", Json{{"reference", reference},
                                                {"symbol", deposit->symbol},
                                                {"amount", deposit->amount}}}});
}

// `what` is the path after "/dev/wallet/api/v1/": "deposits/r1" looks up the reference "r1", while
// "deposits" alone makes a deposit.
HttpResponse WalletApi(Core& core, const RequestView& request, const std::string& what) {
    // Must come before WalletAccount: a lookup carries no wallet token and would be refused there
    // with 401.
    if (StartsWith(what, "deposits/"))
        return WalletDepositLookup(core, request, what.substr(std::string("deposits/").size()));
    HttpResponse refusal;
    auto account = WalletAccount(core, request, refusal);
    if (!account) return refusal;
    const std::string& method = request.raw.method;
    if (what == "account" && method == "GET")
        return JsonResponse(200, Json{{"success", true}, {"data", Json{{"account", *account}}}});
    if (what == "balance" && method == "GET") {
        std::string symbol = Param(request.query, "symbol");
        std::int64_t balance = 0;
        core.store->Read([&](Tx& tx) { balance = tx.WalletBalance(*account, symbol); });
        return JsonResponse(
            200, Json{{"success", true}, {"data", Json{{"symbol", symbol}, {"balance", balance}}}});
    }
    if (what == "deposits" && method == "POST") {
        std::string reason;
        const std::optional<Json> read = ReadBoundedJson<Json>(request.raw.body, reason);
        if (!read)
            return JsonResponse(400,
                                Json{{"success", false}, {"message", "The body " + reason + "."}});
        const Json& body = *read;
        // The order matters: on a const Json, operator[] may only be used for a key that exists,
        // so each `contains` stands before it. 1.5 and 1.0 are refused as not being integers, and
        // an integer just above the 64-bit signed range turns negative in get and fails the "< 1"
        // test.
        if (!body.is_object() || !body.contains("symbol") || !body["symbol"].is_string() ||
            !body.contains("amount") || !body["amount"].is_number_integer() ||
            body["amount"].get<std::int64_t>() < 1 || !body.contains("reference") ||
            !body["reference"].is_string() || body["reference"].get<std::string>().empty())
            return JsonResponse(
                400, Json{{"success", false},
                          {"message", "Send symbol, a positive amount and a reference."}});
        std::string symbol = body["symbol"].get<std::string>();
        std::string reference = body["reference"].get<std::string>();
        std::int64_t amount = body["amount"].get<std::int64_t>();
        bool fresh = false;
        std::int64_t balance = 0;
        // The deposit and the balance share one transaction, so the balance reported already
        // includes this deposit.
        core.store->Write([&](Tx& tx) {
            // A reference that was used before adds nothing and gives false, reported as
            // "repeated". The game's server can therefore send a deposit again after a lost answer
            // without crediting it twice.
            fresh = tx.WalletDeposit(reference, *account, symbol, amount, ToMillis(core.Now()));
            balance = tx.WalletBalance(*account, symbol);
        });
        return JsonResponse(
            200,
            Json{{"success", true},
                 {"data",
                  Json{{"reference", reference}, {"repeated", !fresh}, {"balance", balance}}}});
    }
    // A known call with the wrong method, such as POST to "balance", ends here too.
    return ErrorResponse(404, "not_found", "No such wallet call.");
}

}  // namespace

std::optional<HttpResponse> RouteStandIns(Core& core, const RequestView& request) {
    const std::string& path = request.path;
    const std::string& method = request.raw.method;
    if (path == "/api/ip")
        return method == "GET" ? WorldTime(core)
                               : ErrorResponse(405, "method_not_allowed", "Use GET.");
    if (path == "/timemanager.php")
        return method == "GET" ? TimePage(core)
                               : ErrorResponse(405, "method_not_allowed", "Use GET.");
    if (StartsWith(path, "/rtdb/")) return Directory(core, request);
    // A development stand-in is served only while it stands in: once a real service is set, its
    // pages and calls are gone.
    if (StartsWith(path, "/dev/zbd/") && !core.settings.zbd_base_url.empty()) return std::nullopt;
    if (StartsWith(path, "/dev/wallet/") && !core.settings.wallet_base_url.empty())
        return std::nullopt;
    if (path == "/dev/zbd/v0/oauth2/authorize") {
        if (method != "GET" && method != "POST")
            return ErrorResponse(405, "method_not_allowed", "Use GET or POST.");
        return Authorize(core, request);
    }
    // v1 is ZEBEDEE's current form of the exchange, which the server's own client speaks.
    if (path == "/dev/zbd/v0/oauth2/token" || path == "/dev/zbd/v1/oauth2/token")
        return Token(core, request);
    if (path == "/dev/zbd/v0/oauth2/user" || path == "/dev/zbd/v1/oauth2/user")
        return UserInfo(core, request);
    if (path == "/dev/wallet/login") return WalletLogin(core, request);
    const std::string wallet_api = "/dev/wallet/api/v1/";
    if (StartsWith(path, wallet_api))
        return WalletApi(core, request, path.substr(wallet_api.size()));
    return std::nullopt;
}

}  // namespace hoserush::server
