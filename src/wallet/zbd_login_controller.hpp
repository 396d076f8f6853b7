#pragma once
// The ZEBEDEE account login: an OAuth 2 authorization-code login with PKCE (S256) in the
// player's browser, which returns to the game through a deep link carrying the code; the
// backend's "getUserData" exchanges it and answers with the account's gamer tag and e-mail
// address. The game holds no client secret. The controller lives for the whole run; a second
// copy made by a reload of the game scene removes itself.
//
// The verifier is a secret, so it is kept in an owner-only file of its own in the data folder
// ("zbd_verifier", mode 0600), not in the plain preference file; the state travels in the
// address anyway and stays a preference ("state"). Both survive a restart, so a login finishes
// when the system ended the game while the browser was open.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "backend/backend_types.hpp"
#include "platform/component.hpp"
#include "platform/event.hpp"
#include "platform/private_value.hpp"

namespace hr {

class Text;
struct FunctionResult;

class ZBDLoginController : public Component {
    HR_COMPONENT(ZBDLoginController)
public:
    static inline Ref<ZBDLoginController> instance;

    // Scene settings. An empty `baseUrl` is the game's own server's login entry
    // ("<backend>/login/zbd/"), which sends the browser on to ZEBEDEE's page, or to the
    // development login while the server stands in for ZEBEDEE.
    std::string baseUrl;
    std::string clientId = "hoserush-dev";
    std::string redirectUrl = "hoserush://zbd/callback";
    bool WannaUseCloudDatabase = false;
    Ref<Text> emailText;
    Ref<Text> GamerTagText;

    std::string zbdTag;
    std::string zbdEmail;
    // Set once the linked account's data has come in; never stored, so every run links again.
    bool LoggedIn = false;

    void Awake() override;
    void Update() override;
    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view method) override;

    void StartLogin();
    // Where the browser comes back to: `redirectUrl`, or in a web page the page's own address.
    std::string ReturnAddress();
    void LoginViaBrowser() { StartLogin(); }
    void onDeepLinkActivated(const std::string& url);
    void ContinueLogin(const std::string& url);
    void OnCloudScriptSuccess(const FunctionResult& result);
    void OnCloudScriptFailure(const BackendError& error);

    // The value after the first "name=" (letter case ignored), up to the next "&"; not decoded.
    static std::optional<std::string> getParam(std::string_view url, std::string_view name);
    // (verifier, challenge): 43 characters each of A-Z a-z 0-9 "-" "_"; a fresh draw each time.
    static std::pair<std::string, std::string> GeneratePKCE();
    static std::array<uint8_t, 32> Sha256(std::string_view text);
    // Standard Base64 to unpadded Base64url.
    static std::string URLEncode(std::string text);

    // The address StartLogin opens, for the given challenge and state.
    std::string AuthorizeAddress(const std::string& challenge, const std::string& state);
    // The verifier of the login in progress; empty when none was started.
    std::string StoredVerifier();

private:
    std::string EffectiveBaseUrl();
    void SendExchange(nlohmann::ordered_json args);
    // An exchange that came before the backend login had answered (a launch by the browser's
    // return): sent once the game is logged in, because the backend knows no player before.
    std::optional<nlohmann::ordered_json> waitingExchange_;
    PrivateValue verifier_{{}};
    Subscription deepLinks_;
};

}  // namespace hr
