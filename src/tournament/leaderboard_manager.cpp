/*
 * Decides which view the tournament screen shows and keeps its countdown and token balance.
 * ShowTournament sets the kind and passes to GetPlayer, which shows the tutorial once and
 * otherwise asks the backend about enrolment; the answer and the held balance then select the
 * leaderboard, the fee panel or the enrol panel. A finished enrolment call runs the same check
 * again. Backend answers arrive in callbacks, so the balance and the views change some time after
 * the call that asked for them.
 */
#include "tournament/leaderboard_manager.hpp"

#include <cmath>

#include "backend/backend_access.hpp"
#include "backend/response_records.hpp"
#include "backend/wallet_withdraw.hpp"
#include "level/level_loader.hpp"
#include "platform/device_clock.hpp"
#include "platform/method_table.hpp"
#include "platform/platform.hpp"
#include "platform/url_opener.hpp"
#include "prefs/keys.hpp"
#include "tournament/countdown_text.hpp"
#include "tournament/leaderboard_ui.hpp"
#include "tournament/timer.hpp"

namespace hr {

void LeaderboardManager::Awake() {
    instance = this;
}

void LeaderboardManager::Serialize(Archive& a) {
    a("leaderboardContainer", leaderboardContainer);
    a("leaderboardScoreUI", leaderboardScoreUI);
    a("footerUI", footerUI);
    a("loading", loading);
    a("emptyLine", emptyLine);
    a("daysText", daysText);
    a("HoursText", HoursText);
    a("MinutesText", MinutesText);
    a("SecondsText", SecondsText);
    a("TimerText", TimerText);
    a("TimerBG", TimerBG);
    a("TimerUpPanelOnTournament", TimerUpPanelOnTournament);
    a("AmountRequiredToJoinTournament", AmountRequiredToJoinTournament);
    a("AmountOfRewardAtTournamentEnd", AmountOfRewardAtTournamentEnd);
    a("ZelnarRequiredText", ZelnarRequiredText);
    a("RewardInfoText", RewardInfoText);
    a("_totalZelnar", _totalZelnar);
    a("timer", timer);
    a("runObjects", runObjects);
    a("PlayerscoreText", PlayerscoreText);
    a("ownRunText", ownRunText);
    a("tournamentType", tournamentType);
    a("tutorial", tutorial);
}

bool LeaderboardManager::CallMethod(std::string_view method) {
    // StartTimer takes a bool and so cannot stand in the table below, which holds only methods
    // without arguments.
    if (method == "StartTimer") {  // a control without a text asks for the countdown on
        StartTimer(true);
        return true;
    }
    return CallFromTable<LeaderboardManager>(
        *this, method,
        {{"GetPlayer", &LeaderboardManager::GetPlayer},
         {"EnrolledInTournament", &LeaderboardManager::EnrolledInTournament},
         {"EnrollTournamentViaZelnar", &LeaderboardManager::EnrollTournamentViaZelnar},
         {"EnrollInTournament", &LeaderboardManager::EnrollInTournament},
         {"GetZelnar", &LeaderboardManager::GetZelnar},
         {"OpenWalletAppOnStore", &LeaderboardManager::OpenWalletAppOnStore},
         {"GetPlayerLeaderboardData", &LeaderboardManager::GetPlayerLeaderboardData},
         {"GetTopPlayers", &LeaderboardManager::GetTopPlayers},
         {"StartTournament", &LeaderboardManager::StartTournament},
         {"UploadScore", &LeaderboardManager::UploadScore}});
}

bool LeaderboardManager::CallMethodWith(std::string_view method, const std::string& text) {
    if (method == "ShowTournament") {
        ShowTournament(text);
        return true;
    }
    if (method == "StartTimer") {
        // Only these two spellings switch the countdown on; other texts, "TRUE" and "1" among
        // them, switch it off.
        StartTimer(text == "true" || text == "True");
        return true;
    }
    return false;
}

void LeaderboardManager::OnEnable() {
    // Must be set before a board read starts the countdown routine, which ends at once when it
    // finds this false.
    isTimerActive = true;
    Invoke(2.0, [this] { GetZelnar(); });
    engine().prefs().SetInt(keys::IsInTournament, 0);
}

void LeaderboardManager::OnDisable() {
    isTimerActive = false;
}

void LeaderboardManager::Update() {
    if (!_totalZelnar) return;
    std::string tokens = BalanceText(zelnarValue);
    if (GameManager* menu = GameManager::instance.Get())
        if (Text* t = menu->ZelnarText.Get()) t->text = tokens;
    LogInfo("Zelnar: ", tokens);
}

// The names must match the backend's statistics. The weekly one carries no suffix, unlike the
// daily and monthly ones.
std::string LeaderboardManager::StatisticOf(TournamentType type) {
    switch (type) {
        case TournamentType::DAILY:
            return "PlayerScoreDaily";
        case TournamentType::WEEKLY:
            return "PlayerScore";
        case TournamentType::MONTHLY:
            return "PlayerScoreMonthly";
    }
    // Reached only by a value outside the three kinds, which gets an empty name.
    return {};
}

const char* LeaderboardManager::NameOf(TournamentType type) {
    switch (type) {
        case TournamentType::DAILY:
            return "DAILY";
        case TournamentType::WEEKLY:
            return "WEEKLY";
        case TournamentType::MONTHLY:
            return "MONTHLY";
    }
    return "";
}

// The match is exact and in lower case: "daily" is found, "DAILY" is not. That is why BoardReturn
// lowers the text from NameOf before it calls ShowTournament.
std::optional<LeaderboardManager::TournamentType> LeaderboardManager::KindOf(
    std::string_view value) {
    if (value == "daily") return TournamentType::DAILY;
    if (value == "weekly") return TournamentType::WEEKLY;
    if (value == "monthly") return TournamentType::MONTHLY;
    return std::nullopt;
}

bool LeaderboardManager::ShowTournament(const std::string& value) {
    std::optional<TournamentType> kind = KindOf(value);
    if (!kind) {
        LogError("ShowTournament: \"", value, "\" is not a kind of tournament");
        return false;
    }
    // Set before GetPlayer, because the reads that may follow take their statistic from this
    // field.
    tournamentType = *kind;
    GetPlayer();
    return true;
}

void LeaderboardManager::GetPlayer() {
    Preferences& prefs = engine().prefs();
    if (prefs.HasKey(keys::Tutorial)) {
        EnrolledInTournament();
        return;
    }
    // Stored before the tutorial opens, so it counts as seen even when the player leaves it
    // halfway. The enrolment check is not made in this call; a later GetPlayer finds the key and
    // goes straight to it.
    prefs.SetInt(keys::Tutorial, 1);
    if (!tutorial) return;
    tutorial->SetActive(true);
    const auto& pages = tutorial->children();
    // Child 0 is left as it is; of children 1 to 3 the first is shown and the others hidden. With
    // fewer children the loop stops early.
    for (size_t i = 1; i <= 3 && i < pages.size(); ++i) pages[i]->SetActive(i == 1);
}

void LeaderboardManager::EnrolledInTournament() {
    auto failed = [this](const BackendError& e) { OnEnrolledInTournamentFail(e); };
    BackendClient* client = BackendOf(*this, failed);
    if (!client) return;
    client->ExecuteFunction(
        *this, {"isEnrolledInTournament", nlohmann::ordered_json::object(), true},
        [this](const FunctionResult& r) { OnEnrolledInTournamentSuccess(r); }, failed);
}

// An index past the last child is ignored, so a scene with fewer views does no harm here. There is
// no check for a negative index; the callers pass 0 to 2.
void LeaderboardManager::ShowChild(int index, bool show) {
    const auto& views = gameObject()->children();
    if (index < int(views.size())) views[size_t(index)]->SetActive(show);
}

void LeaderboardManager::OnEnrolledInTournamentSuccess(const FunctionResult& result) {
    LeaderBoard::ResponseData response;
    // A result that cannot be read leaves the views as they were.
    if (!ReadResult(result, response)) return;
    LogInfo("RespData ", response.success ? "True" : "False");
    if (WalletWithdraw* wallet = WalletWithdraw::Instance.Get()) wallet->GetBalance(keys::ZLR);
    if (response.success) {
        GetPlayerLeaderboardData();
        if (loading) loading->SetActive(true);
        ShowChild(0, true);
        ShowChild(2, false);
        ownRunRead_ = false;
        // The counter goes up before the routine receives it, so each opening has its own number:
        // after a third one the new routine holds 3, and those started with 1 and 2 no longer
        // match the field.
        StartRoutine(FollowOwnRun(++ownRunWatch_));
        return;
    }
    // The balance compared is the one held on this screen, which GetZelnar fills and which starts
    // at 0. With a fee of 10, a balance of 9.5 opens the fee panel and exactly 10 opens the enrol
    // panel.
    const float fee = float(AmountRequiredToJoinTournament);
    if (zelnarValue < fee) {
        ShowChild(0, false);
        ShowChild(1, true);
        if (ZelnarRequiredText)
            ZelnarRequiredText->text = "You Need " +
                                       std::to_string(AmountRequiredToJoinTournament) +
                                       " ZELNARS to Participate in Tournament";
    } else if (zelnarValue >= fee) {
        ShowChild(0, false);
        ShowChild(2, true);
        if (RewardInfoText)
            RewardInfoText->text = " The Top Player will get " +
                                   std::to_string(AmountOfRewardAtTournamentEnd) +
                                   " SATS at the end of tournament";
    }
    // A balance that is not a number compares neither way and changes no panel.
}

// A failed check changes no view.
void LeaderboardManager::OnEnrolledInTournamentFail(const BackendError&) {}

void LeaderboardManager::EnrollTournamentViaZelnar() {
    EnrollInTournament();
}

void LeaderboardManager::EnrollInTournament() {
    BackendClient* client = BackendOf(*this, {});
    if (!client) return;
    // The backend decides whether the fee can be paid; the screen shows the outcome at its next
    // enrolment check, which runs at once while the screen is still open: an enrolled player
    // lands on the board.
    client->ExecuteFunction(*this, {"enrollTournament", nlohmann::ordered_json::object(), false},
                            [this](const FunctionResult&) {
                                LogError("cloudError");
                                // The enrolment may have taken the fee, so the wallet's balance is
                                // asked for again.
                                if (WalletWithdraw* wallet = WalletWithdraw::Instance.Get())
                                    wallet->GetBalance(keys::ZLR);
                                if (gameObject()->activeInHierarchy()) EnrolledInTournament();
                            },
                            {});
}

void LeaderboardManager::GetZelnar() {
    BackendClient* client = BackendOf(*this, {});
    if (!client) return;
    client->ExecuteFunction(*this, {"getZelnar", nlohmann::ordered_json::object(), false},
                            [this](const FunctionResult& r) {
                                LeaderBoard::ResponseGetZelnar response;
                                // An unreadable answer returns here, before either copy of the
                                // balance is touched, so the field and the preference both keep
                                // their last value.
                                if (!ReadResult(r, response)) return;
                                zelnarValue = response.data;
                                LogError("your Zelnar", BalanceText(zelnarValue));
                                engine().prefs().SetFloat(keys::ZLR, zelnarValue);
                            },
                            {});
}

void LeaderboardManager::AddZelnar(std::int32_t score, const std::string& type, bool isTrounament) {
    BackendClient* client = BackendOf(*this, {});
    if (!client) return;
    // The clock counts whole seconds, so the record carries seconds since 1970, not milliseconds.
    std::int64_t timestamp = DeviceClock::Of(engine()).UtcNow().time_since_epoch().count();
    nlohmann::ordered_json record{{"score", score},
                                  {"type", type},
                                  {"timestamp", timestamp},
                                  {"isTournamentFee", isTrounament}};
    client->ExecuteFunction(*this, {"addZelnar", std::move(record), false},
                            [](const FunctionResult&) {}, {});
}

void LeaderboardManager::StartTimer(bool value) {
    isTimerActive = value;
}

// The flag is tested before each wait, so the first texts appear a second after the start, and a
// flag cleared during a wait still lets one more update through. A result without a reset time
// ends the routine after its first wait.
Routine LeaderboardManager::RemiainigTimeToDisplay(LeaderboardResult result) {
    while (isTimerActive) {
        co_await WaitRealSeconds(1);
        if (!result.nextReset) co_return;
        ShowRemaining(*result.nextReset);
    }
}

void LeaderboardManager::ShowRemaining(std::chrono::sys_seconds reset) {
    // Worked out afresh from the clock each time instead of counted down, so a late pass leaves no
    // lasting error. With 93784 seconds left the fields read "01 :", "02 :", "03 :" and "04"; five
    // seconds past the reset the last one reads "-05".
    CountdownTexts texts = CountdownOf(reset - DeviceClock::Of(engine()).UtcNow());
    if (daysText) daysText->text = std::move(texts.days);
    if (HoursText) HoursText->text = std::move(texts.hours);
    if (MinutesText) MinutesText->text = std::move(texts.minutes);
    if (SecondsText) SecondsText->text = std::move(texts.seconds);
}

const char* LeaderboardManager::WalletAppStoreUrl() {
    return "https://play.google.com/store/apps/details?id=com.quilvex.crypto.wallet";
}

void LeaderboardManager::OpenWalletAppOnStore() {
    if (!engine().urlOpener().Open(WalletAppStoreUrl()))
        LogWarning("the wallet app's store page could not be opened");
}

}  // namespace hr
