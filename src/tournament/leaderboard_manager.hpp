#pragma once
// The tournament screen: the kind chosen on the menu, the tutorial on the first opening, the
// enrolment check and its three views (leaderboard, fee panel, enrol panel), the token balance
// it keeps and the countdown to the period's end (leaderboard_manager.cpp); the leaderboard
// reads and the list of rows (leaderboard_list.cpp); the run and the score upload
// (tournament_run.cpp). Enrolment and prizes are the backend's: the screen keeps no flag of them.
// Beside the board the screen shows the player's own latest run, its score and how its
// verification goes, read from the server while the board is open (own_run.cpp).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend_types.hpp"
#include "platform/component.hpp"

namespace hr {

struct BackendError;
struct FunctionResult;
class LeaderboardUI;
class Text;
class Timer;

class LeaderboardManager : public Component {
    HR_COMPONENT(LeaderboardManager)
public:
    enum class TournamentType { DAILY = 0, WEEKLY = 1, MONTHLY = 2 };

    static inline Ref<LeaderboardManager> instance;

    Ref<GameObject> leaderboardContainer;
    Ref<LeaderboardUI> leaderboardScoreUI;
    Ref<GameObject> footerUI;
    Ref<GameObject> loading;
    Ref<Text> daysText, HoursText, MinutesText, SecondsText;
    bool isTimerActive = false;
    Ref<GameObject> TimerText, TimerBG;
    Ref<GameObject> TimerUpPanelOnTournament;
    LeaderboardEntry playerData;
    std::int32_t AmountRequiredToJoinTournament = 10;
    std::int32_t AmountOfRewardAtTournamentEnd = 17000;
    Ref<Text> ZelnarRequiredText;
    Ref<Text> RewardInfoText;
    Ref<Text> _totalZelnar;
    Ref<Timer> timer;
    // Shown when a run starts (the pump and its aim): the run's scene has them hidden.
    std::vector<Ref<GameObject>> runObjects;
    std::int32_t Playerscore = 0;
    Ref<Text> PlayerscoreText;
    Ref<Text> ownRunText;  // the player's latest run: its score and its state
    // Says so when the board holds no one but the player (or no one): shown after a list build
    // without another player's row, hidden while a read is on its way.
    Ref<GameObject> emptyLine;
    TournamentType tournamentType = TournamentType::DAILY;
    float zelnarValue = 0;
    Ref<GameObject> tutorial;

    // When the statistic read for the player's position resets (the last answer's); the
    // countdown runs to it.
    std::optional<std::chrono::sys_seconds> periodEnd;

    void Awake() override;
    void OnEnable() override;
    void OnDisable() override;
    void Update() override;
    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view method) override;
    bool CallMethodWith(std::string_view method, const std::string& text) override;

    // Screen and enrolment. ShowTournament gives false, and changes nothing, for a kind other
    // than "daily", "weekly" or "monthly".
    bool ShowTournament(const std::string& value);
    void GetPlayer();
    void EnrolledInTournament();
    void OnEnrolledInTournamentSuccess(const FunctionResult& result);
    void OnEnrolledInTournamentFail(const BackendError& error);
    void EnrollTournamentViaZelnar();
    void EnrollInTournament();
    void GetZelnar();
    void AddZelnar(std::int32_t score, const std::string& type, bool isTrounament);
    void StartTimer(bool value);
    Routine RemiainigTimeToDisplay(LeaderboardResult result);
    // One second's work of the countdown: the four texts for the time left until `reset`.
    void ShowRemaining(std::chrono::sys_seconds reset);
    void OpenWalletAppOnStore();

    // Leaderboard reads and the list.
    void GetPlayerLeaderboardData();
    void OnLeaderboardDataReceived(const LeaderboardResult& result);
    void OnErrorad(const BackendError& error);
    void GetTopPlayers();
    void OnLeaderboardReceived(const LeaderboardResult& result);
    void OnError(const BackendError& error);

    // The player's own latest run beside the board: read when the board opens and again every
    // few real seconds while it is open, since a verifier's verdict comes whenever it comes. A
    // changed run or state reads the top list again, for the verified mark on the rows.
    Routine FollowOwnRun(int watch);
    void GetOwnRun();
    void OnOwnRunReceived(const TournamentRuns& result);
    // "Your run: 800 - verified"; empty without a run.
    static std::string OwnRunText(const std::optional<TournamentRun>& run);

    // The run. StartTournament asks the server for a run (its id and seed) and plays it with
    // that seed; without an answer it draws a seed itself and the run's score stays unverified.
    // StartTournamentWith takes the seed (and the server's run id). Both load the game scene,
    // whose timer calls BeginRun to set the run up.
    void StartTournament();
    void StartTournamentWith(std::uint64_t seed, const std::string& runId = {});
    static void BeginRun(Engine& engine);
    void GamesUp();
    void UploadScore();
    void CheckHighScore(std::int32_t score);
    void PostScoreToLeaderboard(std::int32_t score);

    // The statistic that holds the player's position for a kind; empty for an unknown kind.
    static std::string StatisticOf(TournamentType type);
    static const char* NameOf(TournamentType type);
    static std::optional<TournamentType> KindOf(std::string_view value);
    // The store page of the wallet app.
    static const char* WalletAppStoreUrl();

    // The shared failure text of the leaderboard reads and the statistics update.
    static void LogLeaderboardFailure(const BackendError& error);

private:
    bool askingForRun_ = false;  // a second PLAY while the server is asked starts nothing
    int ownRunWatch_ = 0;        // the opening whose own-run reads go on; older ones stop
    bool ownRunRead_ = false;    // an answer came in this opening
    bool ownRunAsked_ = false;   // a read is on its way
    std::optional<TournamentRun> ownRun_;
    LeaderboardUI* AddRow(const LeaderboardEntry& entry);
    // The screen's child views: 0 the leaderboard, 1 the fee panel, 2 the enrol panel.
    void ShowChild(int index, bool show);
};

}  // namespace hr
