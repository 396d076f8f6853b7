/*
 * Logs the device in to the backend and runs what follows from the answer: the profile lookup, the
 * referral hand-over, the createUser call, the day check and, if the scene asks for it, the top
 * list. One instance survives scene loads; Start sends the login and OnLoginSuccess fans out the
 * rest. The backend answers those requests in later frames, so no step there may count on
 * another's answer. The name form is a second path: a missing name opens it, SetName sends what
 * was typed, and the answer either moves on to the referral panel or shows a notice.
 */
#include "backend/backend_game_controller.hpp"

#include "backend/backend_access.hpp"
#include "backend/response_records.hpp"
#include "backend/wallet_withdraw.hpp"
#include "platform/method_table.hpp"
#include "platform/platform.hpp"
#include "platform/url_opener.hpp"
#include "prefs/keys.hpp"
#include "rewards/referral_code_demo.hpp"
#include "shell/panel_queue.hpp"
#include "timegate/day_checker.hpp"
#include "tournament/leaderboard_manager.hpp"
#include "wallet/zbd_login_controller.hpp"

namespace hr {

namespace {
// The wallet app's page in the platform's app store.
constexpr const char* kWalletStorePage =
    "https://play.google.com/store/apps/details?id=com.quilvex.crypto.wallet";
constexpr const char* kNameRefused = "*Name is already exist.";

// The refusals that are about the name itself; their message says what to change.
bool RefusesTheName(const BackendError& error) {
    // Compares the error's code, not its message. For these two codes OnErrorNameSet shows the
    // server's message; for another one it leaves the reason line blank.
    return error.error == "name_taken" || error.error == "invalid_display_name";
}
}  // namespace

// The quoted strings are the keys the scene values are stored under, so their spelling is part of
// the data: correcting one here alone would separate the field from its stored value.
void BackendGameController::Serialize(Archive& a) {
    a("titleId", titleId);
    // The nested flag has one flat key. Login sends the whole info struct, and the SR balance
    // OnLoginSuccess reads depends on this flag.
    a("infoGetUserVirtualCurrency", info.getUserVirtualCurrency);
    a("WannaUseLeaderboard", WannaUseLeaderboard);
    a("loding_canva", loding_canva);
    a("lodingReasonText", lodingReasonText);
    a("UserNamePanel", UserNamePanel);
    a("UserNameField", UserNameField);
    a("UserNoticeText", UserNoticeText);
    a("UserNoticeReasonText", UserNoticeReasonText);
    a("ReferralPanelMain", ReferralPanelMain);
    a("MyRefrralCodePanel", MyRefrralCodePanel);
    a("tutorialPanelZelnar", tutorialPanelZelnar);
    a("WithdrawPanel", WithdrawPanel);
    a("FillSlider", FillSlider);
    a("FillText", FillText);
    a("RedeemSatsTxt", RedeemSatsTxt);
    a("ErrorMsg", ErrorMsg);
    a("NoticeMsg", NoticeMsg);
    a("LuckyWheelPanel", LuckyWheelPanel);
    a("SharePanel", SharePanel);
    a("LeaderboardPanel", LeaderboardPanel);
    a("dayChecker", dayChecker);
}

// Each entry is a method without parameters, so the name Withdraw leads to WithdrawAll and not to
// Withdraw(int). The strings are matched at run time: renaming a method does not rename its entry.
bool BackendGameController::CallMethod(std::string_view method) {
    // "Withdraw" and "WithdrawAll" are one operation; the amount a control names is not used.
    return CallFromTable<BackendGameController>(
        *this, method,
        {{"SetName", &BackendGameController::SetName},
         {"OpenURL", &BackendGameController::OpenURL},
         {"LoginWithZebedee", &BackendGameController::LoginWithZebedee},
         {"Withdraw", &BackendGameController::WithdrawAll},
         {"WithdrawAll", &BackendGameController::WithdrawAll},
         {"OpenWithdrawPanel", &BackendGameController::OpenWithdrawPanel},
         {"OpenLuckyWheelPanel", &BackendGameController::OpenLuckyWheelPanel},
         {"OpenSharePanel", &BackendGameController::OpenSharePanel},
         {"OpenLeaderboardPanel", &BackendGameController::OpenLeaderboardPanel}});
}

PanelQueue* BackendGameController::panels() const {
    return GetComponent<PanelQueue>();
}

// A reference that yields no object is skipped, so a scene may leave a panel unset.
void BackendGameController::SetShown(const Ref<GameObject>& panel, bool shown) {
    if (GameObject* o = panel.Get()) o->SetActive(shown);
}

void BackendGameController::Awake() {
    // A reload of the game scene brings a second copy; the first keeps the login and its state.
    if (Instance && !IsTheInstance()) {
        // Returning here keeps Instance on the first copy; falling through would point it at an
        // object about to be destroyed.
        engine().Destroy(gameObject());
        return;
    }
    Instance = this;
    engine().DontDestroyOnLoad(gameObject());
}

void BackendGameController::Start() {
    // Keeps a copy that Awake turned away from sending a second login.
    if (!IsTheInstance()) return;
    SetShown(loding_canva, true);
    // Fills the title in only when it is empty, so one set earlier wins over the scene's value.
    if (BackendClient* client = BackendClient::Of(engine()); client && client->titleId().empty())
        client->SetTitleId(titleId);
    // Looked up before Login because OnLoginSuccess hands the login result to it.
    _referralCode = GetComponent<ReferralCodeDemo>();
    Login();
}

// May run again in the same session: after a take-over the device logs in as another player, and
// OnLoginSuccess then repeats the whole chain for that player.
void BackendGameController::Login() {
    auto failed = [this](const BackendError& e) { OnLoginFailure(e); };
    BackendClient* client = BackendOf(*this, failed);
    if (!client) return;
    CustomIdLoginRequest request;
    request.customId = engine().deviceUniqueIdentifier();
    // A device the backend does not know gets a new player instead of a refusal; newlyCreated in
    // the result tells the two apart.
    request.createAccount = true;
    request.info = info;
    client->LoginWithCustomId(
        *this, request, [this](const LoginResult& r) { OnLoginSuccess(r); }, failed);
}

void BackendGameController::OnLoginSuccess(const LoginResult& result) {
    LogInfo("Login successful");
    engine().Note("login", result.newlyCreated ? "new player" : "known player");
    Preferences& prefs = engine().prefs();
    // The stored balance serves until an answer to GetPoint replaces it. The cast drops the
    // fraction: 12.9 becomes 12.
    Totalsats = int(prefs.GetFloat(keys::BTC, 0));
    // An account without an SR entry counts as 0. The day check sent below answers in a later
    // frame and may set satsRedeemed back to 0.
    auto sr = result.info.userVirtualCurrency.find("SR");
    satsRedeemed = sr == result.info.userVirtualCurrency.end() ? 0 : int(sr->second);
    GetPlayerProfile();
    // The overlay goes once the login is answered, while the profile asked for above is still on
    // its way; the name form can therefore open a moment later.
    SetShown(loding_canva, false);
    if (ReferralCodeDemo* referral = _referralCode.Get())
        referral->OnLoginCallback(result);
    else
        LogError("the backend controller's object has no ReferralCodeDemo for the login");
    loginLudoraServer();
    CheckHasDayPassed();
    if (WannaUseLeaderboard) {
        if (LeaderboardManager* board = LeaderboardManager::instance.Get())
            board->GetTopPlayers();
        else
            LogWarning("no LeaderboardManager to read the top list after login");
    }
    // The counter goes from 0 to 2 and the tutorial is asked for at each step. SetName takes 0 to
    // 1; the next login finds 1, stores 2 and asks once more. From 2 on, neither place asks again.
    if (prefs.GetInt(keys::zelnarWalletTutorial, 0) == 1) {
        prefs.SetInt(keys::zelnarWalletTutorial, 2);
        OpenPanel(panels(), tutorialPanelZelnar);
    }
}

void BackendGameController::OnLoginFailure(const BackendError& error) {
    // The overlay stays, as it does for every failed login; it says why in one line.
    LogWarning("Login failed: ", error.Report());
    engine().Note("login failed", error.errorMessage);
    // Status 0 means that no answer came at all; with another status the server did answer, and
    // its own message is shown.
    if (Text* t = lodingReasonText.Get())
        t->text = error.httpStatus == 0 ? "No connection to the game server."
                                        : "Login refused: " + error.errorMessage;
}

void BackendGameController::GetPlayerProfile() {
    auto failed = [this](const BackendError& e) { OnGetNameError(e); };
    if (BackendClient* client = BackendOf(*this, failed))
        client->GetAccountInfo(
            *this, [this](const AccountInfo& r) { OnPlayerProfileReceived(r); }, failed);
}

void BackendGameController::OnPlayerProfileReceived(const AccountInfo& result) {
    // A profile without a name and one with an empty name are treated alike: both open the name
    // form.
    const std::string name = result.displayName.value_or("");
    LogInfo("Player display name: ", name);
    if (name.empty()) {
        OpenPanel(panels(), UserNamePanel);
        engine().Note("name form", "shown");
    } else {
        // Open only when this login followed another, a take-over's, whose player had none.
        ClosePanel(panels(), UserNamePanel);
        engine().Note("name", name);
    }
}

// A failed lookup is handled like a missing name, so the form opens here too.
void BackendGameController::OnGetNameError(const BackendError& error) {
    OpenPanel(panels(), UserNamePanel);
    engine().Note("name form", "shown");
    LogError("Failed to get player profile: ", error.Report());
}

void BackendGameController::SetName() {
    // The name goes as typed: the backend alone judges it.
    const std::string typed = UserNameField ? UserNameField->text : std::string();
    SetPlayerDisplayName(typed);
    Preferences& prefs = engine().prefs();
    // Counted at the press, before the backend has answered, so a second try after a refusal takes
    // the counter from 1 to 2.
    int tutorial = prefs.GetInt(keys::zelnarWalletTutorial, 0);
    if (tutorial <= 1) {
        prefs.SetInt(keys::zelnarWalletTutorial, tutorial + 1);
        // Asked for now; the queue opens it once the name form has closed.
        OpenPanel(panels(), tutorialPanelZelnar);
    }
}

void BackendGameController::SetPlayerDisplayName(const std::string& displayName) {
    engine().Note("name sent", displayName);
    auto failed = [this](const BackendError& e) { OnErrorNameSet(e); };
    if (BackendClient* client = BackendOf(*this, failed))
        client->UpdateDisplayName(
            *this, displayName, [this](const DisplayNameResult& r) { OnDisplayNameSet(r); },
            failed);
}

void BackendGameController::OnDisplayNameSet(const DisplayNameResult& result) {
    LogInfo("Display name updated successfully");
    engine().Note("name set", result.displayName);
    // The name form closes only on this answer, which also frees the queue for the panels waiting
    // behind it.
    ClosePanel(panels(), UserNamePanel);
    OpenPanel(panels(), ReferralPanelMain);
}

void BackendGameController::OnErrorNameSet(const BackendError& error) {
    // One notice whatever the cause, and under it the server's reason where it refused the name
    // itself; the form stays open for another try.
    if (Text* t = UserNoticeText.Get()) t->text = kNameRefused;
    // Written on each failure, also with an empty string, so that the reason of an earlier try
    // does not stay under the new notice.
    if (Text* t = UserNoticeReasonText.Get())
        t->text = RefusesTheName(error) ? error.errorMessage : std::string();
    engine().Note("name refused", error.error);
    LogError("Failed to set display name: ", error.Report());
}

void BackendGameController::loginLudoraServer() {
    LogInfo("loginLudoraServer");
    BackendClient* client = BackendOf(*this, {});
    if (!client) return;
    // The balances are fetched inside the success handler, so that they are asked for only after
    // createUser has been answered. The empty failure handler means a failed call ends here,
    // without balances.
    client->ExecuteFunction(
        *this, {"createUser", nullptr, false},
        [](const FunctionResult&) {
            if (WalletWithdraw* wallet = WalletWithdraw::Instance.Get()) {
                wallet->GetBalance(keys::ZLR);
                wallet->GetBalance(keys::BTC);
            } else {
                LogWarning("no WalletWithdraw to fetch the balances after createUser");
            }
        },
        {});
}

void BackendGameController::CheckHasDayPassed() {
    auto failed = [this](const BackendError& e) { OnDayPassedFailure(e); };
    if (BackendClient* client = BackendOf(*this, failed))
        client->ExecuteFunction(
            *this, {"hasDayPassed", nullptr, false},
            [this](const FunctionResult& r) { OnDayPassedSuccess(r); }, failed);
}

// A result that cannot be read, or one of another type, changes nothing. success false is no error
// here: it means that the same day still runs and the redeemed count stands.
void BackendGameController::OnDayPassedSuccess(const FunctionResult& result) {
    ResponseData response;
    if (!ReadResult(result, response) || response.type != "hasDayPassed") return;
    if (response.success) {
        LogInfo("A day has passed!");
        engine().Note("day check", "new day");
        // Replaces the SR figure from the login. The withdraw panel takes the new count over when
        // it is next opened, in OnOpenWithdrawPanel.
        satsRedeemed = 0;
    } else {
        LogInfo("A day has not passed yet. ", response.data);
        engine().Note("day check", "same day");
    }
}

void BackendGameController::OnDayPassedFailure(const BackendError& error) {
    LogError("Cloud Script execution failed: ", error.Report());
}

void BackendGameController::OpenURL() {
    engine().urlOpener().Open(kWalletStorePage);
}

void BackendGameController::LoginWithZebedee() {
    if (ZBDLoginController* zbd = ZBDLoginController::instance.Get())
        zbd->LoginViaBrowser();
    else
        LogWarning("no ZBDLoginController: the name form cannot start the ZEBEDEE login");
}

}  // namespace hr
