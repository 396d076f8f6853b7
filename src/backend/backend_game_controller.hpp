#pragma once
// The game's login with its backend, for the whole run of the app: the start-up chain after the
// login, the display-name form, the wallet tutorial counter and the day check
// (backend_game_controller.cpp); the player's sats, the high score and the withdraw panel
// (backend_points.cpp).
#include <string>
#include <string_view>

#include "backend/backend_types.hpp"
#include "platform/component.hpp"

namespace hr {

class Text;
class InputField;
class Slider;
class ReferralCodeDemo;
class PanelQueue;
class DayChecker;
struct FunctionResult;

class BackendGameController : public Component {
    HR_COMPONENT(BackendGameController)
public:
    static inline Ref<BackendGameController> Instance;
    // The daily withdraw allowance in sats; not a scene value.
    static constexpr int satsRedeemedValue = 200;

    void Awake() override;
    void Start() override;
    void Update() override;
    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view method) override;

    // Login and the start-up chain.
    void Login();
    void OnLoginSuccess(const LoginResult& result);
    void OnLoginFailure(const BackendError& error);
    void GetPlayerProfile();
    void OnPlayerProfileReceived(const AccountInfo& result);
    void OnGetNameError(const BackendError& error);
    void SetName();
    void SetPlayerDisplayName(const std::string& displayName);
    void OnDisplayNameSet(const DisplayNameResult& result);
    void OnErrorNameSet(const BackendError& error);
    void loginLudoraServer();
    void CheckHasDayPassed();
    void OnDayPassedSuccess(const FunctionResult& result);
    void OnDayPassedFailure(const BackendError& error);
    void OpenURL();
    // The name form's way back for a player who played before on another device, or before the
    // browser cleared the game's storage: the ZEBEDEE login, whose account finds the player
    // (AccountRecovery).
    void LoginWithZebedee();
    // The queue the first minutes' panels (name form, wallet tutorial, referral) open through,
    // on the controller's own object; null where the scene has none.
    PanelQueue* panels() const;

    // Points, the high score and withdrawals.
    void GetPoint();
    void GetsatRedeemed();
    void OnCloudScriptSuccess(const FunctionResult& result);
    void OnCloudScriptFailure(const BackendError& error);
    void AddPoint(int amount);
    void SubtractPoint(int amount);
    void CheckHighScore(int score);
    void PostScoreToLeaderboard(int score);
    void Withdraw(int amount);
    void WithdrawAll();
    void PaymentSuccessful();
    void OnCloudWithdrawScriptSuccess(const FunctionResult& result);
    void OpenWithdrawPanel();
    void OnOpenWithdrawPanel();
    void OpenLuckyWheelPanel();
    void OpenSharePanel();
    void OpenLeaderboardPanel();

    // Scene values.
    std::string titleId;
    CombinedInfoRequest info{.getUserVirtualCurrency = true};
    bool WannaUseLeaderboard = false;
    Ref<GameObject> loding_canva;
    Ref<Text> lodingReasonText;  // one line on the overlay saying why a login failed
    Ref<GameObject> UserNamePanel;
    Ref<InputField> UserNameField;
    Ref<Text> UserNoticeText;
    Ref<Text> UserNoticeReasonText;  // the server's reason for refusing a name, under the notice
    Ref<GameObject> ReferralPanelMain;
    Ref<GameObject> MyRefrralCodePanel;
    Ref<GameObject> tutorialPanelZelnar;
    Ref<GameObject> WithdrawPanel;
    Ref<Slider> FillSlider;
    Ref<Text> FillText;
    Ref<Text> RedeemSatsTxt;
    Ref<Text> ErrorMsg;
    Ref<GameObject> NoticeMsg;
    Ref<GameObject> LuckyWheelPanel;
    Ref<GameObject> SharePanel;
    Ref<GameObject> LeaderboardPanel;
    // The withdraw panel's daily gate: a withdrawal that pays out starts its wait.
    Ref<DayChecker> dayChecker;

    // The run's figures.
    int Totalsats = 0;
    int satsRedeemed = 0;
    int totalSatoshiRedeemed = 0;
    int satoshiToDetuct = 0;

private:
    bool IsTheInstance() const { return Instance.Get() == this; }
    static void SetShown(const Ref<GameObject>& panel, bool shown);
    void ShowNotice(const std::string& text);

    Ref<ReferralCodeDemo> _referralCode;
};

}  // namespace hr
