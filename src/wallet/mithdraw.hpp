#pragma once
// The wallet web road: the connect opens the wallet service's login in the browser, its return
// brings the account's e-mail address and a wallet token, and a withdrawal sends the typed amount
// with that token to the backend's "UserWithdraw", which moves the money on the server side.
// The token is held in memory only, never stored and never logged.
#include <string>
#include <string_view>

#include "platform/component.hpp"

namespace hr {

class Button;
class Text;

inline constexpr const char* kConnectionFailed = "Connection Failed";
inline constexpr const char* kTransactionStatus = "Transaction Status";
inline constexpr const char* kWithdrawErrorHeader = "Error";
inline constexpr const char* kWithdrawErrorBody = "Something went wrong. Please try again later...";

class mithdraw : public Component {
    HR_COMPONENT(mithdraw)
public:
    void Awake() override;
    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view method) override;
    bool CallMethodWith(std::string_view method, const std::string& text) override;

    void OpenURLZelnarWallet();
    // Called by name when the wallet service returns to the game, with its JSON text.
    void ConnectionSuccessful(const std::string& response);
    void ConnectionFailed(const std::string& response);
    void WithdrawClicked();
    void UserWithdraw(const std::string& token, const std::string& amount,
                      const std::string& symbol);
    void OpenURL();
    void LaunchWalletApp(const std::string& amount, const std::string& symbol,
                         const std::string& apiKey);
    static bool IsAppInstalledAndroid(const std::string& packageName);
    // After a valid amount: the web withdrawal of it.
    void CheckWalletApp();

    bool connected() const { return !token.empty(); }

    Ref<GameObject> ConnectionPanel, WithdrawPanel, MessagePanel;
    Ref<Text> MessageHeaderText, MessageBodyText, Email_Text;
    Ref<GameObject> Loading, WithdrawText;
    Ref<Button> WithdrawBtn;
    std::string packageName;

private:
    void ShowMessage(const std::string& header, const std::string& body);
    void SetBusy(bool busy);
    std::string token;
};

}  // namespace hr
