// The backend controller's sats: points read and changed on the backend, the high score, the
// withdraw request and its panel, and the menu panels the header opens.
#include <algorithm>
#include <charconv>

#include "backend/backend_access.hpp"
#include "backend/backend_game_controller.hpp"
#include "backend/response_records.hpp"
#include "platform/platform.hpp"
#include "timegate/day_checker.hpp"
#include "timegate/time_cash_out_mnager.hpp"
#include "wallet/zbd_login_controller.hpp"

namespace hr {

namespace {
constexpr const char* kNotEnoughBalance = "NOT ENOUGH BALANCE!";
constexpr const char* kWithdrawSuccessful = "WITHDRAW SUCCESSFUL!";
// Compared with the data of a withdraw answer as a whole string, so it must match the server's
// wording exactly, case included.
constexpr const char* kPleaseLogin = "please login with ZEBEDEE";
constexpr const char* kScoreStatistic = "PlayerScore";

// A whole decimal number and nothing else; anything else leaves `out` as it was.
bool ParseWhole(const std::string& text, int& out) {
    // Parsed into a local first, so that a partial read such as "12.5", which stops at the point,
    // cannot reach `out`. A number too large for int comes back as an error code, and "-5" is
    // accepted.
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return false;
    out = value;
    return true;
}

nlohmann::ordered_json AmountArgs(int amount) {
    // The double braces make an object, {"amount":50}; with single ones the library would build
    // the array ["amount",50].
    return nlohmann::ordered_json{{"amount", amount}};
}

std::string AllowanceText(int redeemed) {
    return std::to_string(redeemed) + "/" +
           std::to_string(BackendGameController::satsRedeemedValue);
}
}  // namespace

// Rewrites the label from Totalsats in each frame, so code that changes the sats need not touch
// the text.
void BackendGameController::Update() {
    if (!IsTheInstance()) return;
    if (Text* t = RedeemSatsTxt.Get()) t->text = std::to_string(Totalsats) + " sats";
}

// There is a single notice, so the last call within a frame decides what the player reads.
void BackendGameController::ShowNotice(const std::string& text) {
    if (Text* t = ErrorMsg.Get()) t->text = text;
    SetShown(NoticeMsg, true);
}

// Changes nothing by itself: the figure arrives in OnCloudScriptSuccess, which GetsatRedeemed
// shares and which tells the two answers apart by their type.
void BackendGameController::GetPoint() {
    auto failed = [this](const BackendError& e) { OnCloudScriptFailure(e); };
    if (BackendClient* client = BackendOf(*this, failed))
        client->ExecuteFunction(
            *this, {"getPoints", nullptr, true},
            [this](const FunctionResult& r) { OnCloudScriptSuccess(r); }, failed);
}

void BackendGameController::GetsatRedeemed() {
    auto failed = [this](const BackendError& e) { OnCloudScriptFailure(e); };
    if (BackendClient* client = BackendOf(*this, failed))
        client->ExecuteFunction(
            *this, {"getsatRedeemed", nullptr, true},
            [this](const FunctionResult& r) { OnCloudScriptSuccess(r); }, failed);
}

void BackendGameController::OnCloudScriptSuccess(const FunctionResult& result) {
    LogInfo("Successfully executed cloud script.");
    ResponseData response;
    if (!ReadResult(result, response)) return;
    if (response.type == "getPoints") {
        // Data that is not a whole number leaves the last known figure in place.
        if (ParseWhole(response.data, Totalsats)) engine().Note("sats", std::to_string(Totalsats));
    } else if (response.type == "getsatRedeemed") {
        // Sets only satsRedeemed. The open panel counts in totalSatoshiRedeemed, which takes this
        // value over in OnOpenWithdrawPanel.
        if (ParseWhole(response.data, satsRedeemed))
            engine().Note("sats redeemed today", std::to_string(satsRedeemed));
    }
    LogInfo("type ", response.type, " Success: ", response.success ? "True" : "False",
            " Data: ", response.data);
}

void BackendGameController::OnCloudScriptFailure(const BackendError& error) {
    LogWarning("Failed to execute cloud script. Error: ", error.Report());
}

void BackendGameController::AddPoint(int amount) {
    LogInfo("ADD");
    BackendClient* client = BackendOf(*this, {});
    if (!client) return;
    // Nothing is added until the backend has accepted the call. From 40 sats, adding 5 shows 45 on
    // that answer, and GetPoint then overwrites it with the backend's own count.
    client->ExecuteFunction(*this, {"addPoint", AmountArgs(amount), false},
                            [this, amount](const FunctionResult&) {
                                LogInfo("work");
                                Totalsats += amount;  // at once; the backend's figure follows
                                GetPoint();
                            },
                            {});
}

// Mirrors AddPoint: `amount` is the positive number of sats to take away, and a failed call leaves
// Totalsats as it is.
void BackendGameController::SubtractPoint(int amount) {
    BackendClient* client = BackendOf(*this, {});
    if (!client) return;
    client->ExecuteFunction(*this, {"subtractPoint", AmountArgs(amount), false},
                            [this, amount](const FunctionResult&) {
                                LogInfo("work");
                                Totalsats -= amount;
                                GetPoint();
                            },
                            {});
}

void BackendGameController::CheckHighScore(int score) {
    BackendClient* client = BackendOf(*this, {});
    if (!client) return;
    // The score travels under the key "amount", like the point calls. The answer's content is not
    // read: any successful call leads on to the leaderboard post.
    client->ExecuteFunction(*this, {"UpdateHighScore", AmountArgs(score), false},
                            [this, score](const FunctionResult&) {
                                LogInfo("Updated");
                                engine().Note("high score", std::to_string(score));
                                PostScoreToLeaderboard(score);
                            },
                            {});
}

void BackendGameController::PostScoreToLeaderboard(int score) {
    auto failed = [](const BackendError& e) {
        LogError("Failed to post score to leaderboard: ", e.Report());
    };
    if (BackendClient* client = BackendOf(*this, failed))
        client->UpdateStatistics(
            *this, {{kScoreStatistic, score}},
            [this, score](const StatisticsResult&) {
                LogInfo("Score posted to leaderboard: ", kScoreStatistic);
                engine().Note("score posted",
                              std::string(kScoreStatistic) + " " + std::to_string(score));
            },
            failed);
}

// Showing the panel and filling it are separate steps, because a new day's answer refills the
// panel while it is already open.
void BackendGameController::OpenWithdrawPanel() {
    SetShown(WithdrawPanel, true);
    OnOpenWithdrawPanel();
}

void BackendGameController::OnOpenWithdrawPanel() {
    totalSatoshiRedeemed = satsRedeemed;
    // Both sides are cast before dividing, as an integer division would give 0 below the full
    // allowance: 50 of 200 sats sets the slider to 0.25.
    if (Slider* s = FillSlider.Get()) s->SetValue(float(satsRedeemed) / float(satsRedeemedValue));
    if (Text* t = FillText.Get()) t->text = AllowanceText(totalSatoshiRedeemed);
}

void BackendGameController::OpenLuckyWheelPanel() {
    SetShown(LuckyWheelPanel, true);
}

void BackendGameController::OpenSharePanel() {
    SetShown(SharePanel, true);
}

void BackendGameController::OpenLeaderboardPanel() {
    SetShown(LeaderboardPanel, true);
}

void BackendGameController::Withdraw(int /*amount*/) {
    WithdrawAll();
}

// The checks run in order: a login controller, a linked account, at least one sat. Each failing
// check ends the press before anything is sent.
void BackendGameController::WithdrawAll() {
    ZBDLoginController* zbd = ZBDLoginController::instance.Get();
    if (!zbd) {
        LogError("no ZBDLoginController: a withdrawal needs a linked ZEBEDEE account");
        return;
    }
    if (!zbd->LoggedIn) {
        // The press only starts the login; this method does not resume the withdrawal afterwards,
        // so the player presses again.
        zbd->StartLogin();
        return;
    }
    if (Totalsats < 1) {
        ShowNotice(kNotEnoughBalance);
        return;
    }
    // At most the rest of today's allowance, 0 once it is used up; the backend decides whether
    // to pay.
    int request = Totalsats;
    // With 150 sats and 120 already redeemed, 270 is over 200 and the request becomes 80; with 30
    // redeemed, 180 fits and all 150 are asked for. A request of 0 is still sent, since the answer
    // may report a new day.
    if (totalSatoshiRedeemed + Totalsats > satsRedeemedValue)
        request = std::max(0, satsRedeemedValue - totalSatoshiRedeemed);
    // Kept in a member because the answer's handler needs the amount for the daily gate, the
    // slider and the panel's count.
    satoshiToDetuct = request;
    LogInfo(satoshiToDetuct);
    engine().Note("withdraw", std::to_string(satoshiToDetuct));
    auto failed = [this](const BackendError& e) { OnCloudScriptFailure(e); };
    if (BackendClient* client = BackendOf(*this, failed))
        client->ExecuteFunction(
            *this, {"withdraw", AmountArgs(satoshiToDetuct), false},
            [this](const FunctionResult& r) { OnCloudWithdrawScriptSuccess(r); }, failed);
}

void BackendGameController::OnCloudWithdrawScriptSuccess(const FunctionResult& result) {
    ResponseData response;
    if (!ReadResult(result, response)) return;
    engine().Note("withdraw answer", response.type + (response.success ? " success" : " refused"));
    // Tested before success and type, so this message leads to the login whatever else the answer
    // says.
    if (response.data == kPleaseLogin) {
        if (ZBDLoginController* zbd = ZBDLoginController::instance.Get()) zbd->StartLogin();
    } else if (response.success && response.type == "withdraw") {
        // The allowance was used up before this answer: the timed wait begins now.
        if (totalSatoshiRedeemed >= satsRedeemedValue) {
            if (TimeCashOutMnager* wait = TimeCashOutMnager::instance.Get())
                wait->rewardClicked();
            else
                LogWarning("no TimeCashOutMnager to start the wait for the next withdrawal");
        }
        // Only sats that went out start the daily gate's line: not a refusal, not a request of
        // nothing.
        if (satoshiToDetuct > 0)
            if (DayChecker* gate = dayChecker.Get()) gate->SetTime();
        // Has to follow the check on the used-up allowance, because it raises the count: 120 plus
        // 80 would read 200 there and start the wait with this very payment.
        PaymentSuccessful();
    } else if (response.success && response.type == "hasDayPassed") {
        LogInfo("A day has passed!");
        // The panel's count is an earlier backend day's. Cleared, as the day check at login
        // clears it, the next press asks for sats again.
        satsRedeemed = 0;
        // Copies the cleared count into totalSatoshiRedeemed and redraws the panel; without it
        // WithdrawAll would go on working with the old day's count.
        OnOpenWithdrawPanel();
        if (BackendClient* client = BackendOf(*this, {}))
            client->ExecuteFunction(*this, {"setsatRedeemed", nullptr, false},
                                    [](const FunctionResult&) { LogInfo("Sat Update"); }, {});
    } else if (!response.success && response.type == "hasDayPassed") {
        LogInfo("A day has not passed yet.");
    }
    // The backend's message has the last word on the notice.
    ShowNotice(response.data);
    // Totalsats is not reduced here after a payment; the new balance comes from this request,
    // which follows each answer that could be read.
    GetPoint();
}

void BackendGameController::PaymentSuccessful() {
    // Visible only until the caller, in the same pass, puts the backend's message in its place.
    ShowNotice(kWithdrawSuccessful);
    // Adds the share just paid to the slider's present position: 80 of 200 moves it by 0.4, from
    // 0.6 to 1.
    if (Slider* s = FillSlider.Get())
        s->SetValue(s->value + float(satoshiToDetuct) / float(satsRedeemedValue));
    totalSatoshiRedeemed += satoshiToDetuct;
    // The panel is brought up to date from local figures at once; this answer later corrects
    // satsRedeemed, which the next opening of the panel starts from.
    GetsatRedeemed();
    if (Text* t = FillText.Get()) t->text = AllowanceText(totalSatoshiRedeemed);
}

}  // namespace hr
