/*
 * Runs a browser login with PKCE from the button press to the linked account. StartLogin stores a
 * fresh verifier and state and opens the authorize address; the browser's return comes in as a
 * deep link to ContinueLogin, which checks the state and builds the exchange request. That request
 * goes out at once or waits until Update sees the backend logged in, and its answer fills the tag
 * and e-mail fields. Verifier and state have to be stored before the browser opens, because a new
 * run of the game may be the one that handles the return.
 */
#include "wallet/zbd_login_controller.hpp"

#include <algorithm>

#include "backend/account_recovery.hpp"
#include "backend/backend_access.hpp"
#include "backend/cloud_database_controller.hpp"
#include "backend/response_records.hpp"
#include "platform/base64.hpp"
#include "platform/deep_links.hpp"
#include "platform/method_table.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/platform.hpp"
#include "platform/secure_random.hpp"
#include "platform/sha256.hpp"
#include "platform/url_opener.hpp"

namespace hr {

namespace {

constexpr const char* kStateKey = "state";
constexpr const char* kVerifierFile = "zbd_verifier";

struct Data {
    std::string email;
    std::string gamertag;
    template <class F>
    void Fields(F& field) {
        field("email", email);
        field("gamertag", gamertag);
    }
};

// The defaults mean refusal: a key the answer leaves out keeps success false or data empty, and
// OnCloudScriptSuccess then links nothing.
struct RootObject {
    std::string type;
    bool success = false;
    std::optional<Data> data;
    template <class F>
    void Fields(F& field) {
        field("type", type);
        field("success", success);
        field("data", data);
    }
};

// Changes ASCII letters only, whatever the locale; std::tolower depends on the locale and is
// undefined for negative char values.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

}  // namespace

void ZBDLoginController::Serialize(Archive& a) {
    a("baseUrl", baseUrl);
    a("clientId", clientId);
    a("redirectUrl", redirectUrl);
    a("WannaUseCloudDatabase", WannaUseCloudDatabase);
    a("emailText", emailText);
    a("GamerTagText", GamerTagText);
}

void ZBDLoginController::Awake() {
    if (instance && instance.Get() != this) {
        // The extra copy leaves before it subscribes below; otherwise one return would be handled
        // twice.
        engine().Destroy(gameObject());
        return;
    }
    instance = this;
    engine().DontDestroyOnLoad(gameObject());
    const auto& dir = engine().options().dataDir;
    // Has to come before the launch address is handled at the end of Awake, since ContinueLogin
    // reads the verifier from here.
    verifier_ = PrivateValue(dir.empty() ? std::filesystem::path() : dir / kVerifierFile);
    DeepLinks& links = DeepLinks::Of(engine());
    deepLinks_ = links.deepLinkActivated.Subscribe(
        [this](const std::string& url) { onDeepLinkActivated(url); });
    // Started by the browser's return after the system had ended the game.
    if (!links.absoluteURL().empty()) onDeepLinkActivated(links.absoluteURL());
}

bool ZBDLoginController::CallMethod(std::string_view method) {
    return CallFromTable<ZBDLoginController>(
        *this, method, {{"LoginViaBrowser", &ZBDLoginController::LoginViaBrowser}});
}

std::array<uint8_t, 32> ZBDLoginController::Sha256(std::string_view text) {
    return Sha256Digest(text);
}

// For example "ab+/cw==" becomes "ab-_cw". The text is taken by value, so the caller's string
// stays as it was.
std::string ZBDLoginController::URLEncode(std::string text) {
    std::replace(text.begin(), text.end(), '+', '-');
    std::replace(text.begin(), text.end(), '/', '_');
    std::erase(text, '=');
    return text;
}

std::pair<std::string, std::string> ZBDLoginController::GeneratePKCE() {
    // 32 bytes make 44 Base64 characters, the last of them "=", so 43 are left: the shortest
    // verifier PKCE allows.
    std::array<uint8_t, 32> random{};
    SecureRandomBytes(random);
    std::string verifier = URLEncode(Base64Encode(random));
    // S256 hashes the verifier's 43 characters, not the 32 random bytes behind them. The server
    // repeats the same step on the verifier it is sent, so hashing the bytes would make every
    // exchange fail.
    std::string challenge = URLEncode(Base64Encode(Sha256(verifier)));
    return {std::move(verifier), std::move(challenge)};
}

std::optional<std::string> ZBDLoginController::getParam(std::string_view url,
                                                        std::string_view name) {
    std::string key(name);
    key += '=';
    auto found = std::search(url.begin(), url.end(), key.begin(), key.end(),
                             [](char a, char b) { return Lower(a) == Lower(b); });
    if (found == url.end()) return std::nullopt;
    std::string_view rest = url.substr(size_t(found - url.begin()) + key.size());
    // Without a following "&", find gives npos and substr runs to the end: in "?code=a1&state=s2",
    // "code" gives "a1" and "state" gives "s2".
    return std::string(rest.substr(0, rest.find('&')));
}

std::string ZBDLoginController::EffectiveBaseUrl() {
    // A configured address must end in "/", as the fallback does, because AuthorizeAddress joins
    // "v0/..." straight onto it.
    if (!baseUrl.empty()) return baseUrl;
    BackendClient* backend = BackendClient::Of(engine());
    return backend ? backend->baseUrl() + "/login/zbd/" : std::string();
}

std::string ZBDLoginController::ReturnAddress() {
    const std::string& page = DeepLinks::Of(engine()).pageAddress();
    // The marker tells the login's return from the wallet's, which comes to the same page.
    return page.empty() ? redirectUrl : page + "?from=zbd";
}

std::string ZBDLoginController::AuthorizeAddress(const std::string& challenge,
                                                 const std::string& state) {
    // The return address has "://" and perhaps a query of its own, so it is encoded; the challenge
    // is Base64url and can stand in a query as it is.
    return EffectiveBaseUrl() + "v0/oauth2/authorize?redirect_uri=" + FormEncode(ReturnAddress()) +
           "&scope=user&client_id=" + clientId + "&response_type=code&code_challenge=" + challenge +
           "&code_challenge_method=S256&state=" + state;
}

std::string ZBDLoginController::StoredVerifier() {
    return verifier_.Get();
}

void ZBDLoginController::StartLogin() {
    auto [verifier, challenge] = GeneratePKCE();
    std::string state = NewRandomGuid();
    // Each start overwrites the stored verifier and state, so only the return of the latest login
    // can pass the check in ContinueLogin.
    verifier_.Set(verifier);
    engine().prefs().SetString(kStateKey, state);
    // Written now rather than at the frame's end: the browser may outlive this run.
    engine().prefs().Save();
    std::string address = AuthorizeAddress(challenge, state);
    LogInfo("zbdOauthUrl:", UrlForLog(address));
    engine().Note("zebedee login", "asked for");
    engine().urlOpener().OpenRoundTrip(address);
}

void ZBDLoginController::onDeepLinkActivated(const std::string& url) {
    // The address carries the one-time code: its query stays out of the log.
    LogInfo("deep link url ", UrlForLog(url));
    ContinueLogin(url);
}

void ZBDLoginController::ContinueLogin(const std::string& url) {
    const std::string back = ReturnAddress();
    LogInfo(UrlForLog(back), " ", UrlForLog(url));
    // Every deep link of the game arrives here, the wallet's return among them; those that are not
    // the login's are left alone.
    if (url.find(back) == std::string::npos) return;
    LogInfo("cont login ", UrlForLog(url));
    std::optional<std::string> code = getParam(url, "code");
    std::optional<std::string> returned = getParam(url, "state");
    // GetString gives an empty text when no state is stored. That case is refused by itself, since
    // an address with a bare "state=" would otherwise equal it.
    std::string stored = engine().prefs().GetString(kStateKey);
    // No login started, or another one: this address is not the answer to ours.
    if (stored.empty() || !returned || *returned != stored) {
        LogWarning("zebedee login: the returned state does not match the login this game started");
        engine().Note("zebedee login", "state refused");
        return;
    }
    // OAuth requires redirect_uri to equal the one in the authorize request, so both take it from
    // ReturnAddress. The verifier leaves the game only here, after the state has matched.
    nlohmann::ordered_json args{{"client_id", clientId},
                                {"code_verifier", StoredVerifier()},
                                {"grant_type", "authorization_code"},
                                {"redirect_uri", back},
                                {"code", code.value_or("")}};
    BackendClient* client = BackendClient::Of(engine());
    if (client && !client->loggedIn()) {
        LogInfo("zebedee login: the exchange waits for the backend login");
        // There is room for one exchange: a later return that also has to wait replaces this one.
        waitingExchange_ = std::move(args);
        return;
    }
    SendExchange(std::move(args));
}

void ZBDLoginController::Update() {
    if (!waitingExchange_) return;
    BackendClient* client = BackendClient::Of(engine());
    if (!client || !client->loggedIn()) return;
    nlohmann::ordered_json args = std::move(*waitingExchange_);
    // Emptied before sending, so the next frame does not send the same one-time code again.
    waitingExchange_.reset();
    SendExchange(std::move(args));
}

void ZBDLoginController::SendExchange(nlohmann::ordered_json args) {
    // One handler serves both the search for the client and the call itself, so a failure in
    // either is reported the same way.
    auto failed = [this](const BackendError& e) { OnCloudScriptFailure(e); };
    BackendClient* client = BackendOf(*this, failed);
    if (!client) return;
    client->ExecuteFunction(
        *this, {"getUserData", std::move(args), true},
        [this](const FunctionResult& result) { OnCloudScriptSuccess(result); }, failed);
}

void ZBDLoginController::OnCloudScriptSuccess(const FunctionResult& result) {
    LogInfo("Successfully executed cloud script.");
    LogInfo("Received message: ", result.Text());
    RootObject root;
    ReadJson(result.result, root);
    // Only an answer that names an account links one.
    if (!root.success || !root.data || root.data->gamertag.empty()) {
        LogWarning("zebedee login: the backend's answer names no account; not linked");
        engine().Note("zebedee login", "no account");
        return;
    }
    LoggedIn = true;
    LogInfo(root.data->email, " ", root.data->gamertag);
    // Filled before the recovery and the database controller are called below, so both can rely on
    // them.
    zbdTag = root.data->gamertag;
    zbdEmail = root.data->email;
    // The scene may leave either text unset; the account is linked all the same.
    if (emailText) emailText->text = zbdEmail;
    if (GamerTagText) GamerTagText->text = zbdTag;
    engine().Note("zebedee login", "linked");
    // A device whose storage was cleared finds its older player through the account.
    if (AccountRecovery* recovery = GetComponent<AccountRecovery>()) recovery->LookForOlderPlayer();
    // The switch governs the database record only; the search for an older player above runs
    // either way.
    if (!WannaUseCloudDatabase) return;
    if (CloudDatabaseController* db = CloudDatabaseController::instance.Get())
        db->PostToDatabase();
    else
        LogWarning("zebedee login: no realtime database controller; the record is not written");
}

// Reports and nothing more: LoggedIn, the tag and the e-mail keep their values, and the exchange
// is not tried again from here.
void ZBDLoginController::OnCloudScriptFailure(const BackendError& error) {
    LogWarning("Failed to execute cloud script. Error: ", error.Report());
    engine().Note("zebedee login", "refused");
}

}  // namespace hr
