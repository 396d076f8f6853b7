/*
 * Drives the wallet screen from connecting an account to sending a withdrawal. The connect step
 * opens the login page in the browser; its outcome arrives as text in ConnectionSuccessful or
 * ConnectionFailed, which CallMethodWith reaches by name. A successful connect stores the token
 * that later withdrawals send, so it has to come before WithdrawClicked. A withdrawal marks the
 * form busy, calls the backend, and ends in a message panel whether it was sent, refused or
 * failed.
 */
#include "wallet/mithdraw.hpp"

#include <nlohmann/json.hpp>

#include "backend/backend_access.hpp"
#include "backend/response_records.hpp"
#include "backend/wallet_withdraw.hpp"
#include "platform/android.hpp"
#include "platform/app_settings.hpp"
#include "platform/engine.hpp"
#include "platform/deep_links.hpp"
#include "platform/log.hpp"
#include "platform/method_table.hpp"
#include "platform/ui.hpp"
#include "platform/url_opener.hpp"
#include "wallet/connect_result.hpp"
#include "wallet/panel_properties.hpp"
#include "wallet/wallet_links.hpp"
#include "wallet/withdraw.hpp"
#include "wallet/withdraw_panel_ui.hpp"

namespace hr {

namespace {
// A reference with no object behind it is skipped, so a scene may leave out a panel without
// breaking the flow; With does the same for texts and buttons.
void Show(const Ref<GameObject>& object, bool shown) {
    if (GameObject* o = object.Get()) o->SetActive(shown);
}

// A bare host is the service's https address; a whole address (the development wallet on this
// machine is plain http) is taken as it is.
std::string ServiceBase(const std::string& zelnarUrl) {
    if (zelnarUrl.find("://") != std::string::npos) return zelnarUrl;
    return "https://" + zelnarUrl;
}

template <class T, class F>
auto With(T* target, F&& f) {
    if (target) f(*target);
}
}  // namespace

void mithdraw::Awake() {
    // A name that is already set wins over the app setting, and the literal is used only when
    // neither gives one.
    if (packageName.empty())
        packageName =
            AppSettings::Of(engine()).GetString("wallet.packageName", "dev.zelnar.wallet.sandbox");
}

// The token is not listed, so it is not part of what the archive holds for this component.
void mithdraw::Serialize(Archive& a) {
    a("ConnectionPanel", ConnectionPanel);
    a("WithdrawPanel", WithdrawPanel);
    a("MessagePanel", MessagePanel);
    a("MessageHeaderText", MessageHeaderText);
    a("MessageBodyText", MessageBodyText);
    a("Email_Text", Email_Text);
    a("Loading", Loading);
    a("WithdrawText", WithdrawText);
    a("WithdrawBtn", WithdrawBtn);
    a("packageName", packageName);
}

bool mithdraw::CallMethod(std::string_view method) {
    return CallFromTable<mithdraw>(*this, method,
                                   {{"OpenURLZelnarWallet", &mithdraw::OpenURLZelnarWallet},
                                    {"WithdrawClicked", &mithdraw::WithdrawClicked},
                                    {"OpenURL", &mithdraw::OpenURL},
                                    {"CheckWalletApp", &mithdraw::CheckWalletApp}});
}

bool mithdraw::CallMethodWith(std::string_view method, const std::string& text) {
    using Entry = std::pair<std::string_view, void (mithdraw::*)(const std::string&)>;
    // These two take the wallet's answer as text, so they cannot share CallMethod's table of
    // methods without arguments. A new callback of this kind needs an entry here, or its name
    // returns false.
    static constexpr Entry kTable[] = {{"ConnectionSuccessful", &mithdraw::ConnectionSuccessful},
                                       {"ConnectionFailed", &mithdraw::ConnectionFailed}};
    for (const auto& [name, call] : kTable)
        if (name == method) {
            (this->*call)(text);
            return true;
        }
    return false;
}

void mithdraw::OpenURLZelnarWallet() {
    // The service address, client id and app name all come from this instance; without it no page
    // is opened and only the log tells.
    WithdrawPanelProperties* props = WithdrawPanelProperties::instance.Get();
    if (!props) {
        LogError("mithdraw: no WithdrawPanelProperties to read the wallet service from");
        return;
    }
    // The key goes to the browser in the address, never to the log.
    LogInfo("wallet connect: ", ServiceBase(props->zelnarUrl), " for ", props->appName);
    engine().urlOpener().OpenRoundTrip(WalletLoginAddress(ServiceBase(props->zelnarUrl),
                                                          props->clientId, props->appName,
                                                          DeepLinks::Of(engine()).pageAddress()));
}

void mithdraw::ConnectionSuccessful(const std::string& response) {
    BaseResponse<ConnectionSuccessfulResponse> result;
    if (!ParseConnectResult(response, result))
        LogWarning("wallet connect: the wallet's answer is not a JSON object");
    With(Email_Text.Get(), [&](Text& t) { t.text = result.data.email; });
    // Kept for WithdrawClicked, which sends it with each withdrawal; the next connect overwrites
    // it.
    token = result.data.token;
    Show(ConnectionPanel, false);
    Show(WithdrawPanel, true);
    LogInfo("wallet connect: connected");
    engine().Note("wallet connect", "connected");
}

void mithdraw::ConnectionFailed(const std::string& response) {
    // When the answer cannot be parsed, `result` keeps its defaults, so the player sees the
    // failure header with an empty body.
    BaseResponse<ConnectionSuccessfulResponse> result;
    if (!ParseConnectResult(response, result))
        LogWarning("wallet connect: the wallet's answer is not a JSON object");
    LogInfo("wallet connect: failed (", result.message, ")");
    engine().Note("wallet connect", "failed");
    ShowMessage(kConnectionFailed, result.message);
    Show(WithdrawPanel, false);
}

void mithdraw::WithdrawClicked() {
    WithdrawPanelUI* ui = WithdrawPanelUI::instance.Get();
    if (!ui) {
        LogError("mithdraw: no WithdrawPanelUI in the scene");
        return;
    }
    std::string amount = ui->AmountText();
    std::string currency = ui->SelectedCurrency();
    // Only the symbol changes, not the amount: 25 with "SAT" selected is sent as "25" with symbol
    // "BTC". Other currencies go out under their own name.
    std::string symbol = currency == "SAT" ? "BTC" : currency;
    LogInfo("wallet withdraw: ", amount, " ", currency);
    engine().Note("wallet withdraw", amount + " " + symbol);
    // Set before the request goes out, so the button cannot start a second withdrawal while one is
    // pending. Both the answer handler and `failed` release it.
    SetBusy(true);
    UserWithdraw(token, amount, symbol);
}

void mithdraw::UserWithdraw(const std::string& walletToken, const std::string& amount,
                            const std::string& symbol) {
    // One handler serves backend errors and answers that cannot be read, so both release the form
    // and show the same general text, while the details go to the log. It is copied into the
    // answer's lambda because that runs after this method has returned.
    auto failed = [this](const BackendError& e) {
        LogError("wallet withdraw failed: ", e.Report());
        engine().Note("wallet withdraw answer", "error");
        SetBusy(false);
        ShowMessage(kWithdrawErrorHeader, kWithdrawErrorBody);
    };
    BackendClient* client = BackendOf(*this, failed);
    if (!client) return;
    // The amount travels as the text the form gave, so no float rounding gets into the request.
    nlohmann::ordered_json args{{"token", walletToken}, {"amount", amount}, {"symbol", symbol}};
    client->ExecuteFunction(
        *this, {"UserWithdraw", std::move(args), false},
        [this, symbol, failed](const FunctionResult& result) {
            ResponseData response;
            // An unreadable answer goes through `failed`, which already releases the form and
            // shows a message, hence the return before the normal ending.
            if (!ReadResult(result, response)) {
                failed({0, "invalid_answer", "the withdrawal's answer is not a record"});
                return;
            }
            SetBusy(false);
            LogInfo("wallet withdraw answer: ", response.success ? "sent" : "refused");
            engine().Note("wallet withdraw answer", response.success ? "sent" : "refused");
            // Only a sent withdrawal changes the balance, so only then is it fetched again, under
            // the symbol that was sent ("BTC" for sats). A scene without a WalletWithdraw just
            // skips this.
            if (response.success)
                if (WalletWithdraw* wallet = WalletWithdraw::Instance.Get())
                    wallet->GetBalance(symbol);
            // Sent and refused share this header; the body is the backend's own text and tells the
            // player which it was.
            ShowMessage(kTransactionStatus, response.data);
        },
        failed);
}

void mithdraw::OpenURL() {
    std::string store = AppSettings::Of(engine()).GetString("store.host", "play.google.com");
    engine().urlOpener().Open("https://" + store + "/store/apps/details?id=" + kWalletStoreId);
}

void mithdraw::LaunchWalletApp(const std::string& amount, const std::string& symbol,
                               const std::string& apiKey) {
    // The arguments are matched by position on the Java side, so their order must stay in step
    // with the launcher's method.
    AndroidBridge::Current().CallStatic(kWalletLauncherClass, "Call",
                                        {amount, symbol, apiKey, packageName});
}

// The parameter hides the member of the same name: the package asked about is the caller's, not
// the configured one.
bool mithdraw::IsAppInstalledAndroid(const std::string& packageName) {
    return Withdraw::IsAppInstalledAndroid(packageName);
}

// Goes straight to the withdrawal without looking for an installed app; it stays callable by name
// through CallMethod.
void mithdraw::CheckWalletApp() {
    WithdrawClicked();
}

// The texts are filled in before the panel appears, so it does not open with the previous message.
void mithdraw::ShowMessage(const std::string& header, const std::string& body) {
    With(MessageHeaderText.Get(), [&](Text& t) { t.text = header; });
    With(MessageBodyText.Get(), [&](Text& t) { t.text = body; });
    Show(MessagePanel, true);
}

// The caption and the loading sign swap places, so exactly one of them is switched on, and the
// button takes clicks only while the caption shows.
void mithdraw::SetBusy(bool busy) {
    With(WithdrawBtn.Get(), [&](Button& b) { b.interactable = !busy; });
    Show(WithdrawText, !busy);
    Show(Loading, busy);
}

}  // namespace hr
