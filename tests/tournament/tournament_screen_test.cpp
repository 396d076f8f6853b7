// The tournament screen on its own: the kinds, the tutorial on the first opening, the panel an
// enrolment answer opens, the countdown on real seconds, and the run's timer and time-up panel.
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "backend/backend_types.hpp"
#include "level/level_loader.hpp"
#include "platform/device_clock.hpp"
#include "platform/ui.hpp"
#include "prefs/keys.hpp"
#include "support/game_fixture.hpp"
#include "tournament/countdown_text.hpp"
#include "tournament/leaderboard_manager.hpp"
#include "tournament/timer.hpp"

using namespace hr;
using namespace std::chrono_literals;
using json = nlohmann::json;

namespace {

// Builds an object with one Text component. The extra brace level around the component matters:
// nlohmann reads a list of string-led pairs as an object, and a list holding one such object as an
// array, which is how a scene writes its components.
json Txt(const std::string& name, const std::string& text = "") {
    return {{"name", name}, {"components", {{{"type", "Text"}, {"text", text}}}}};
}
// Takes its object by value, so the flag goes on a copy and a temporary from Txt can be wrapped in
// place.
json Off(json object) {
    object["active"] = false;
    return object;
}

// The screen as the game scene wires it: three views, then the tutorial with a heading and three
// pages; the run's texts and panel live with the gameplay interface.
json ScreenScene() {
    // The manager finds its parts by path, so renaming an object here means changing the matching
    // path above it. Page 1 starts off and pages 2 and 3 start on, so the tutorial test fails
    // unless the code both opens the first page and closes the others.
    json screen = {{"name", "Screen"},
                   {"active", false},
                   {"components",
                    {{{"type", "LeaderboardManager"},
                      {"loading", "/Screen/Board/Loading"},
                      {"daysText", "/Screen/Board/Days"},
                      {"HoursText", "/Screen/Board/Hours"},
                      {"MinutesText", "/Screen/Board/Minutes"},
                      {"SecondsText", "/Screen/Board/Seconds"},
                      {"TimerText", "/Run/Timer Text"},
                      {"TimerBG", "/Run/Timer BG"},
                      {"TimerUpPanelOnTournament", "/Run/Time Up"},
                      {"ZelnarRequiredText", "/Screen/Fee/Message"},
                      {"RewardInfoText", "/Screen/Enrol/Message"},
                      {"timer", "/Timer"},
                      {"PlayerscoreText", "/Run/Time Up/Score"},
                      {"ownRunText", "/Screen/Board/Your Run"},
                      {"tutorial", "/Screen/Tutorial"}}}},
                   {"children",
                    {Off({{"name", "Board"},
                          {"children",
                           {Off(Txt("Loading")), Txt("Days", "--"), Txt("Hours", "--"),
                            Txt("Minutes", "--"), Txt("Seconds", "--"), Txt("Your Run")}}}),
                     Off({{"name", "Fee"}, {"children", {Txt("Message")}}}),
                     Off({{"name", "Enrol"}, {"children", {Txt("Message")}}}),
                     Off({{"name", "Tutorial"},
                          {"children",
                           {{{"name", "Heading"}},
                            Off({{"name", "Page 1"}}),
                            {{"name", "Page 2"}},
                            {{"name", "Page 3"}}}}})}}};
    // Timer and Run stand outside Screen: the run's scene keeps Screen inactive while the timer
    // has to tick and the run's texts have to show.
    return {{"objects",
             {screen,
              {{"name", "Timer"},
               {"components", {{{"type", "Timer"}, {"timerText", "/Run/Timer Text"}}}}},
              {{"name", "Run"},
               {"children",
                {Off(Txt("Timer Text")), Off({{"name", "Timer BG"}}),
                 Off({{"name", "Time Up"}, {"children", {Txt("Score")}}})}}}}}};
}

// The answer as the manager gets it from the backend: the function's name, then a record whose
// "success" field says whether the player is enrolled.
FunctionResult Enrolled(bool success) {
    return {"isEnrolledInTournament",
            json{{"type", "isEnrolledInTournament"}, {"success", success}, {"data", ""}},
            {}};
}

// Every test starts from a freshly loaded game scene with the screen already opened and its three
// views closed.
class TournamentScreenTest : public test::GameFixture {
protected:
    // A plain pointer into the current scene. Starting a run or uploading a score loads the scene
    // again, so a test that goes on after that must read LeaderboardManager::instance anew.
    LeaderboardManager* screen = nullptr;

    // The scene file has to be written before the game loads it. Screen is inactive in that file,
    // so it is switched on before the instance is read, and a failed assertion here keeps the test
    // body from running with a null screen.
    void SetUp() override {
        GameFixture::SetUp();
        WriteScene("game.json", ScreenScene());
        Start();
        ASSERT_TRUE(LoadGame());
        Find("/Screen")->SetActive(true);
        screen = LeaderboardManager::instance.Get();
        ASSERT_NE(screen, nullptr);
    }
    // Asks the named object for its own flag; a parent that is off has to be checked by its own
    // path. The path must exist, since the result of Find is used at once, and the same goes for
    // TextAt.
    bool Shown(const std::string& path) { return Find(path)->activeSelf(); }
    std::string TextAt(const std::string& path) { return Find(path)->GetComponent<Text>()->text; }
    // The order is days, hours, minutes, seconds, so back() is the seconds text.
    std::vector<std::string> Countdown() {
        return {TextAt("/Screen/Board/Days"), TextAt("/Screen/Board/Hours"),
                TextAt("/Screen/Board/Minutes"), TextAt("/Screen/Board/Seconds")};
    }
};

TEST_F(TournamentScreenTest, OnlyTheThreeKindsAreTournamentsAndTheTextIsExact) {
    // Marks the tutorial as seen, so this test is about the kinds and not about a first opening.
    engine->prefs().SetInt(keys::Tutorial, 1);
    // MONTHLY is neither of the kinds the wrong texts resemble: had "Daily" or "WEEKLY" been taken
    // in spite of its case, the type would have changed and the check would show it.
    screen->tournamentType = LeaderboardManager::TournamentType::MONTHLY;
    for (const char* wrong : {"Daily", "WEEKLY", "", "weekly "}) {
        EXPECT_FALSE(screen->ShowTournament(wrong)) << wrong;
        EXPECT_EQ(screen->tournamentType, LeaderboardManager::TournamentType::MONTHLY) << wrong;
    }
    EXPECT_TRUE(screen->ShowTournament("daily"));
    EXPECT_EQ(screen->tournamentType, LeaderboardManager::TournamentType::DAILY);
    EXPECT_TRUE(screen->ShowTournament("weekly"));
    EXPECT_EQ(screen->tournamentType, LeaderboardManager::TournamentType::WEEKLY);
}

// Relies on SetUp leaving the tutorial key unset. The opening itself writes 1 to it, and while the
// tutorial shows, the board and the two panels stay closed.
TEST_F(TournamentScreenTest, TheFirstOpeningShowsTheTutorialsFirstPageOnly) {
    ASSERT_TRUE(screen->ShowTournament("weekly"));
    EXPECT_EQ(engine->prefs().GetInt(keys::Tutorial, 0), 1);
    EXPECT_TRUE(Shown("/Screen/Tutorial"));
    EXPECT_TRUE(Shown("/Screen/Tutorial/Heading"));
    EXPECT_TRUE(Shown("/Screen/Tutorial/Page 1"));
    EXPECT_FALSE(Shown("/Screen/Tutorial/Page 2"));
    EXPECT_FALSE(Shown("/Screen/Tutorial/Page 3"));
    for (const char* view : {"/Screen/Board", "/Screen/Fee", "/Screen/Enrol"})
        EXPECT_FALSE(Shown(view)) << view;
}

TEST_F(TournamentScreenTest, ControlsReachTheScreenThroughTheMenuWithTheKindAsText) {
    engine->CreateObject("GameManager")->AddComponent<GameManager>();
    Button* weekly = engine->CreateObject("Weekly")->AddComponent<Button>();
    // A binding names its target object, the method as text and a text argument, so the click goes
    // through GameManager to the screen with "weekly" in the same form ShowTournament takes.
    weekly->onClickBindings.push_back(
        {GameManager::instance->gameObject(), "GameManager.DisplayTournament", "weekly"});
    Frames(1);
    // Starts from another kind, so WEEKLY afterwards can come only from the click.
    screen->tournamentType = LeaderboardManager::TournamentType::DAILY;
    weekly->Click();
    EXPECT_EQ(screen->tournamentType, LeaderboardManager::TournamentType::WEEKLY);
    EXPECT_TRUE(Shown("/Screen/Tutorial"));
}

// The first two fields are what goes in, the last three which view must be open afterwards;
// exactly one of them is true in each row.
struct PanelCase {
    bool enrolled;
    float balance;
    bool board, fee, enrol;
};

TEST_F(TournamentScreenTest, TheEnrolmentAnswerOpensTheBoardTheFeePanelOrTheEnrolPanel) {
    const PanelCase cases[] = {
        {true, 0, true, false, false},  // enrolled: the board, whatever the balance
        {false, 9.5f, false, true, false},
        {false, 10, false, false, true},  // exactly the fee is enough
        {false, 250, false, false, true},
        {false, 0, false, true, false},  // no balance read yet
    };
    for (const PanelCase& c : cases) {
        SCOPED_TRACE("enrolled " + std::to_string(c.enrolled) + ", balance " +
                     std::to_string(c.balance));
        // Closes what the row before opened; without this the fee panel of the second row would
        // still be open in the third, where it is expected to be closed.
        for (const char* view : {"/Screen/Board", "/Screen/Fee", "/Screen/Enrol"})
            Find(view)->SetActive(false);
        // The balance has to be set before the answer arrives, because the answer's handler picks
        // the panel from it: 9.5 leads to the fee panel, 10 to the enrol panel.
        screen->zelnarValue = c.balance;
        screen->OnEnrolledInTournamentSuccess(Enrolled(c.enrolled));
        EXPECT_EQ(Shown("/Screen/Board"), c.board);
        EXPECT_EQ(Shown("/Screen/Fee"), c.fee);
        EXPECT_EQ(Shown("/Screen/Enrol"), c.enrol);
        if (c.board) {
            EXPECT_TRUE(Shown("/Screen/Board/Loading"));
        }
    }
    // The texts are read after the loop, whichever panel is open by then, since a closed panel
    // keeps its text. The space that begins the enrol message is part of the expected text.
    EXPECT_EQ(TextAt("/Screen/Fee/Message"), "You Need 10 ZELNARS to Participate in Tournament");
    EXPECT_EQ(TextAt("/Screen/Enrol/Message"),
              " The Top Player will get 17000 SATS at the end of tournament");
}

TEST_F(TournamentScreenTest, ABalanceThatIsNoNumberOrAnAnswerThatIsNoRecordChangesNoPanel) {
    // Every ordered comparison with NaN is false, so neither "less than the fee" nor "at least the
    // fee" holds and no panel may open. A plain else branch in the handler would break this.
    screen->zelnarValue = std::numeric_limits<float>::quiet_NaN();
    screen->OnEnrolledInTournamentSuccess(Enrolled(false));
    // With 50 a readable refusal would open the enrol panel, so here the closed panels come from
    // the answer's shape alone: an array and a bare string instead of a record.
    screen->zelnarValue = 50;
    screen->OnEnrolledInTournamentSuccess({"isEnrolledInTournament", json::array({1, 2}), {}});
    screen->OnEnrolledInTournamentSuccess({"isEnrolledInTournament", json("yes"), {}});
    for (const char* view : {"/Screen/Board", "/Screen/Fee", "/Screen/Enrol"})
        EXPECT_FALSE(Shown(view)) << view;
}

TEST_F(TournamentScreenTest, TheCountdownTicksOnRealSecondsAndStopsWithTheScreen) {
    // Two clocks are at work: the pinned device clock says how much time is left, and the engine's
    // real time, moved on by the frames, says when the next tick is due.
    DeviceClock& clock = DeviceClock::Of(*engine);
    const std::chrono::sys_seconds now{std::chrono::sys_days{2025y / 3 / 9} + 23h + 59min};
    clock.Pin(now);
    LeaderboardResult answer;
    answer.nextReset = now + 60s;
    screen->StartRoutine(screen->RemiainigTimeToDisplay(answer));
    // A frozen game (time scale 0) still counts down: the routine waits on real seconds.
    engine->time().timeScale = 0;
    clock.Pin(now + 1s);
    // A frame is 1/60 s, so 59 frames stay short of the first second and the texts are untouched.
    // The two after them pass it, and the tick reads 60 - 1 = 59 seconds.
    Frames(59);
    EXPECT_EQ(Countdown(), (std::vector<std::string>{"--", "--", "--", "--"}));
    Frames(2);
    EXPECT_EQ(Countdown(), (std::vector<std::string>{"00 :", "00 :", "00 :", "59"}));
    // One second past the reset: 60 - 61 = -1. The countdown goes on below zero and shows the sign
    // instead of stopping at "00".
    clock.Pin(now + 61s);
    Frames(60);
    EXPECT_EQ(Countdown(), (std::vector<std::string>{"00 :", "00 :", "00 :", "-01"}));
    // Closed, the screen's countdown ends; reopened, nothing runs until the next answer.
    Find("/Screen")->SetActive(false);
    Find("/Screen")->SetActive(true);
    // A routine still alive would write "30" within these two seconds, so the old "-01" proves
    // that it ended with the screen.
    clock.Pin(now + 30s);
    Frames(120);
    EXPECT_EQ(Countdown().back(), "-01");
}

TEST_F(TournamentScreenTest, EveryPositionAnswerWithAResetCountsDownWithOrWithoutAScore) {
    DeviceClock& clock = DeviceClock::Of(*engine);
    const std::chrono::sys_seconds now{std::chrono::sys_days{2025y / 3 / 9}};
    for (bool scored : {true, false}) {
        SCOPED_TRACE(scored ? "a score this period" : "enrolled, no score yet");
        // Closing the screen ends the countdown of the pass before, and the texts go back to "--",
        // so the second pass cannot succeed on what the first one wrote.
        Find("/Screen")->SetActive(false);
        Find("/Screen")->SetActive(true);
        for (const char* part : {"Days", "Hours", "Minutes", "Seconds"})
            Find(std::string("/Screen/Board/") + part)->GetComponent<Text>()->text = "--";
        clock.Pin(now);
        LeaderboardResult answer;
        // 26 hours are carried into days: 1 day, 2 hours, 3 minutes, 4 seconds. The device clock
        // stays pinned, so nothing is lost while the 61 frames run.
        answer.nextReset = now + 26h + 3min + 4s;
        if (scored) answer.entries.push_back({.position = 3, .value = 500});
        screen->OnLeaderboardDataReceived(answer);
        Frames(61);
        EXPECT_EQ(Countdown(), (std::vector<std::string>{"01 :", "02 :", "03 :", "04"}));
    }
}

TEST_F(TournamentScreenTest, TheOwnRunLineShowsTheLatestRunsScoreAndHowItsVerificationGoes) {
    struct Case {
        const char* status;
        // Set in the verified and review rows. The review row has 650 here against a score of 800,
        // and the line must still show the player's 800.
        std::optional<int> replayed;
        const char* shown;
    } cases[] = {{"queued", {}, "Your run: 800 - queued"},
                 {"verifying", {}, "Your run: 800 - being verified"},
                 {"verified", 800, "Your run: 800 - verified"},
                 {"review", 650, "Your run: 800 - under review"},
                 {"refused", {}, "Your run: 800 - not verified"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        TournamentRuns answer;
        // The newest run comes first in the answer, and the line is made from that one.
        answer.runs.push_back({"run-2", c.status, 800, c.replayed});
        answer.runs.push_back({"run-1", "verified", 300, 300});  // older: not the one shown
        screen->OnOwnRunReceived(answer);
        EXPECT_EQ(TextAt("/Screen/Board/Your Run"), c.shown);
    }
    // A player without an uploaded run: the line says nothing.
    screen->OnOwnRunReceived(TournamentRuns{});
    EXPECT_EQ(TextAt("/Screen/Board/Your Run"), "");
}

TEST_F(TournamentScreenTest, ACountdownWithoutAResetTimeLeavesTheTexts) {
    screen->StartRoutine(screen->RemiainigTimeToDisplay(LeaderboardResult{}));
    // More than two seconds, so a countdown that had started would have ticked by now.
    Frames(130);
    EXPECT_EQ(Countdown(), (std::vector<std::string>{"--", "--", "--", "--"}));
}

// The parts are cut towards zero and each carries its own sign: -(86400 + 3661) s gives -1 in all
// four, while -1 s leaves three plain "00". Days have no upper limit, so 120 takes three digits.
TEST(CountdownText, PartsKeepTheSignAndAtLeastTwoDigits) {
    struct Case {
        std::chrono::seconds remaining;
        CountdownTexts want;
    } cases[] = {
        {3 * 86400s + 4h + 5min + 6s, {"03 :", "04 :", "05 :", "06"}},
        {59s, {"00 :", "00 :", "00 :", "59"}},
        {0s, {"00 :", "00 :", "00 :", "00"}},
        {-1s, {"00 :", "00 :", "00 :", "-01"}},
        {-(86400s + 3661s), {"-01 :", "-01 :", "-01 :", "-01"}},
        {120 * 86400s, {"120 :", "00 :", "00 :", "00"}},
    };
    for (const Case& c : cases) {
        CountdownTexts got = CountdownOf(c.remaining);
        EXPECT_EQ(
            std::vector<std::string>({got.days, got.hours, got.minutes, got.seconds}),
            std::vector<std::string>({c.want.days, c.want.hours, c.want.minutes, c.want.seconds}))
            << c.remaining.count() << " s";
    }
}

// Fractions are cut, not rounded: 119.98 s stays at 01:59, and 125.7 s is 2 minutes and 5 seconds.
TEST(RunTimerText, MinutesAndSecondsZeroPaddedAndNeverNegative) {
    EXPECT_EQ(Timer::TextOf(125.7f), "Timer: 02:05");
    EXPECT_EQ(Timer::TextOf(9.99f), "Timer: 00:09");
    EXPECT_EQ(Timer::TextOf(-3), "Timer: 00:00");
    EXPECT_EQ(Timer::TextOf(119.98f), "Timer: 01:59");
}

TEST_F(TournamentScreenTest, TheRunCountsDownInGameTimeTurnsRedAndEndsOnTheTimeUpPanel) {
    Timer* timer = Timer::instance.Get();
    Text* text = Find("/Run/Timer Text")->GetComponent<Text>();
    // Outside a run the timer stands still and its text is left alone.
    Frames(10);
    // No run has set this timer up, so it still holds its starting 60 rather than a run's 120.
    EXPECT_FLOAT_EQ(timer->timeRemaining, 60);
    EXPECT_EQ(text->text, "");

    // The run gets a game scene of its own, loaded at the end of the frame; its timer sets the
    // run up at its start, the next frame.
    const uint64_t before = Find("/Timer")->InstanceId();
    screen->StartTournamentWith(7);
    EXPECT_EQ(engine->prefs().GetInt(keys::IsInTournament, 0), 1);
    Frames(2);
    ASSERT_NE(Find("/Timer")->InstanceId(), before) << "the run's game scene was loaded";
    // The pointers taken above belong to the scene that was replaced, so timer, screen and text
    // are all fetched again.
    timer = Timer::instance.Get();
    screen = LeaderboardManager::instance.Get();
    ASSERT_NE(screen, nullptr) << "the run finds the hidden screen's manager";
    text = Find("/Run/Timer Text")->GetComponent<Text>();
    // The frame that sets the run up also counts: one frame of 1/60 s is already gone from 120,
    // and the cut text therefore reads 01:59 and not 02:00.
    EXPECT_FLOAT_EQ(timer->timeRemaining, 120 - 1 / 60.0f);
    EXPECT_TRUE(Shown("/Run/Timer Text"));
    EXPECT_TRUE(Shown("/Run/Timer BG"));
    EXPECT_FALSE(Shown("/Screen"));
    EXPECT_EQ(text->text, "Timer: 01:59");
    engine->time().timeScale = 0;  // paused: the run does not move
    Frames(120);
    EXPECT_EQ(text->text, "Timer: 01:59");
    engine->time().timeScale = 1;
    EXPECT_EQ(text->color.g, 1.0f);
    // Two frames take it to about 9.98 s, just under ten, where the text turns from green 1 to
    // green 0 with red at 1.
    timer->timeRemaining = 10.01f;
    Frames(2);
    EXPECT_EQ(text->text, "Timer: 00:09");
    EXPECT_EQ(text->color.r, 1.0f);
    EXPECT_EQ(text->color.g, 0.0f);

    engine->prefs().SetInt(keys::TournamentScore, 350);
    // About 9.98 s need 599 frames to run out; 602 leave room for the frame after it, in which the
    // time-up panel opens.
    Frames(10 * 60 + 2);
    EXPECT_FLOAT_EQ(timer->timeRemaining, 0);
    EXPECT_TRUE(Shown("/Run/Time Up"));
    EXPECT_EQ(TextAt("/Run/Time Up/Score"), "350");
    EXPECT_EQ(screen->Playerscore, 350);
    // The score stands at the time-up, where a replay of the run reads it: a fire put out on
    // the time-up panel does not count.
    engine->prefs().SetInt(keys::TournamentScore, 400);
    Frames(1);
    EXPECT_EQ(TextAt("/Run/Time Up/Score"), "350");
}

TEST_F(TournamentScreenTest, TheUploadClearsTheRunAndReloadsTheGameSceneOnTheRunsBoard) {
    ASSERT_TRUE(screen->ShowTournament("monthly"));
    screen->StartTournament();
    Frames(2);
    screen = LeaderboardManager::instance.Get();
    ASSERT_NE(screen, nullptr);
    engine->prefs().SetInt(keys::TournamentScore, 150);
    // Ends the run at once: the time-up follows within the two frames, so the upload starts from
    // the state a played run leaves.
    Timer::instance->timeRemaining = 0;
    Frames(2);
    ASSERT_TRUE(Shown("/Run/Time Up"));
    const uint64_t before = Find("/Timer")->InstanceId();
    screen->UploadScore();
    // The default of -1 tells a key that was written as 0 from one that is missing. These checks
    // come before the next frame, so UploadScore itself must clear the flag, the panel, the text
    // and the score.
    EXPECT_EQ(engine->prefs().GetInt(keys::IsInTournament, -1), 0);
    EXPECT_FALSE(Shown("/Run/Time Up"));
    EXPECT_FALSE(Shown("/Run/Timer Text"));
    EXPECT_EQ(screen->Playerscore, 0);
    Frames(2);
    ASSERT_NE(Find("/Timer"), nullptr);
    EXPECT_NE(Find("/Timer")->InstanceId(), before) << "the game scene was loaded again";
    // No backend answers the upload here: the player is back on the screen at once, on the
    // kind of the run played, although the run's own scene never knew it.
    EXPECT_TRUE(Find("/Screen")->activeSelf());
    ASSERT_NE(LeaderboardManager::instance.Get(), nullptr);
    EXPECT_EQ(LeaderboardManager::instance->tournamentType,
              LeaderboardManager::TournamentType::MONTHLY);
}

}  // namespace
