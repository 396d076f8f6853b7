// Whole levels of the shipped game scene, played headless with seeds and scripted input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/bot.hpp"
#include "app/drivers.hpp"
#include "app/session.hpp"
#include "platform/platform.hpp"
#include "support/backed_session.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

// What is kept of a run once its session is gone. A storedLevel of -1 means the preferences held
// no current level.
struct Outcome {
    std::vector<std::string> events;
    RunTally tally;
    int storedLevel = -1;
    int firstOutcome = 0;  // +1 won, -1 lost, 0 none
};

// The process id keeps test processes running side by side apart, the counter the calls within one
// process. Removing the folder clears what an earlier process with the same id may have left; it
// is not created here.
fs::path FreshDataDir() {
    static int n = 0;
    fs::path d = fs::temp_directory_path() /
                 ("hr_scenario_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
    fs::remove_all(d);
    return d;
}

// Plays from the start scene for `seconds` of game time; `driver` null means the idle run.
Outcome Play(uint64_t seed, std::optional<int> level, InputDriver* driver, double seconds,
             fs::path data = {}) {
    SessionOptions o;
    o.seed = seed;
    o.assetsDir = HOSERUSH_TEST_ASSETS;
    // Without a folder each run starts as a new player; passing the same folder to two runs lets
    // the second go on from the first.
    o.dataDir = data.empty() ? FreshDataDir() : data;
    o.level = level;
    Outcome run;
    {
        hr::test::BackedSession backed(o);
        Session& s = *backed;
        EXPECT_TRUE(s.started());
        // The printer holds a reference to run, which is declared outside the block and so
        // outlives the session.
        s.SetEventPrinter([&](const std::string& line) { run.events.push_back(line); });
        IdleDriver idle;
        Engine& e = s.engine();
        Subscription outcome =
            e.notable().Subscribe([&](const std::string& kind, const std::string&) {
                // Only the first result counts: once firstOutcome is 1 or -1 neither line changes
                // it, however many levels follow.
                if (run.firstOutcome == 0 && kind == "level won") run.firstOutcome = 1;
                if (run.firstOutcome == 0 && kind == "level lost") run.firstOutcome = -1;
            });
        // The frame limit ends the loop even if game time stands still. For 90 seconds it is (90 +
        // 120) * 60 = 12600 frames, where 5400 are enough at full speed.
        while (e.time().time < seconds && e.time().frameCount < uint64_t((seconds + 120) * 60)) {
            (driver ? *driver : static_cast<InputDriver&>(idle)).BeforeFrame(e);
            e.Step(1.0 / 60);
        }
        // Copied out before the block ends and takes the session and its engine with it.
        run.tally = s.tally();
        run.storedLevel = e.prefs().GetInt("CurrentLevel", -1);
    }
    return run;
}

TEST(ScenarioTest, TheBotWinsEveryLevel) {
    for (int level = 0; level < 5; ++level)
        for (uint64_t seed : {1u, 2u}) {
            BotDriver bot;
            Outcome r = Play(seed, level, &bot, 90);
            EXPECT_EQ(r.firstOutcome, 1) << "level " << level << " seed " << seed;
            EXPECT_GE(r.tally.arsonistsFallen, 1);
        }
}

TEST(ScenarioTest, AnIdleRunBurnsDownAndTheNextRunShowsTheStoredLevel) {
    fs::path data = FreshDataDir();
    Outcome idle = Play(1, 2, nullptr, 120, data);
    EXPECT_EQ(idle.firstOutcome, -1);
    EXPECT_GE(idle.tally.firesLit, 1);
    EXPECT_EQ(idle.tally.firesOut, 0);
    EXPECT_EQ(idle.storedLevel, 2);
    // No level is asked for, so the one stored in the shared folder must decide; three seconds are
    // enough to see it shown.
    Outcome again = Play(1, std::nullopt, nullptr, 3, data);
    ASSERT_FALSE(again.events.empty());
    EXPECT_NE(again.events.front().find("level shown: 2"), std::string::npos)
        << again.events.front();
}

TEST(ScenarioTest, SameSeedAndInputGiveTheSameRun) {
    // One driver for each run, so that nothing a driver remembers from the first can change the
    // second.
    BotDriver a, b;
    Outcome first = Play(7, 3, &a, 40);
    Outcome second = Play(7, 3, &b, 40);
    EXPECT_FALSE(first.events.empty());
    EXPECT_EQ(first.events, second.events);
    // The backend's answers are part of the run: the login, the name and a level's pay-out.
    for (const char* moment :
         {"login: new player", "name set: Bot Hoser", "credit: ZLR 1", "balance: ZLR 1"}) {
        bool seen = std::any_of(first.events.begin(), first.events.end(),
                                [&](auto& e) { return e.find(moment) != std::string::npos; });
        EXPECT_TRUE(seen) << moment;
    }
    BotDriver c;
    Outcome other = Play(8, 3, &c, 40);
    EXPECT_NE(first.events, other.events) << "another seed plays another game";
}

TEST(ScenarioTest, ALongBotRunIsPaidForEveryLevelItEnds) {
    // Far more calls than a player's real-time limit allows in the seconds the run takes.
    BotDriver bot;
    Outcome r = Play(4, 0, &bot, 3000);
    auto count = [&](const std::string& fragment) {
        return std::count_if(r.events.begin(), r.events.end(),
                             [&](auto& e) { return e.find(fragment) != std::string::npos; });
    };
    // Keeps the equality below from passing on a run that hardly played.
    EXPECT_GE(count("coins: "), 40);
    // Each coins line and each loss must have its own credit: 42 coins lines and 3 losses would
    // need 45.
    EXPECT_EQ(count("credit: ZLR 1 Add Zelnar"), count("coins: ") + r.tally.losses);
    EXPECT_EQ(count("credit refused"), 0);
}

TEST(ScenarioTest, AScriptedDragPlaysLikeAFinger) {
    // Press play, then hold a finger and sweep the aim across the street.
    std::string script =
        "130 down 1 270 440\n131 up 1 270 440\n"  // the play control, once the game scene shows
        "160 down 0 270 500\n";
    // The aim swings around x = 270 by at most 120, while y climbs from 400 to 599 and drops back
    // every 200 frames. Frame 161 gives 178 and 561, frame 200 gives 155 and 400.
    for (int f = 161; f < 900; ++f)
        script += std::to_string(f) + " move 0 " +
                  std::to_string(270 + int(120 * std::sin(f / 40.0))) + " " +
                  std::to_string(500 + (f % 200) - 100) + "\n";
    script += "900 up 0 270 500\n";
    std::vector<ScriptDriver::Step> steps;
    std::string error;
    ASSERT_TRUE(ScriptDriver::Parse(script, steps, error)) << error;
    ScriptDriver one(steps), two(steps);
    // A player named in an earlier run: the script's taps meet the menu, not the name form.
    fs::path first = FreshDataDir(), second = FreshDataDir();
    // Two folders with the same name in them, because a run stores its progress in its folder and
    // a second run there would start differently.
    hr::test::MakeKnownPlayer(first, "Sweeper");
    hr::test::MakeKnownPlayer(second, "Sweeper");
    Outcome a = Play(3, 0, &one, 16, first);
    Outcome b = Play(3, 0, &two, 16, second);
    EXPECT_EQ(a.events, b.events);
    EXPECT_GE(a.tally.hits, 1) << "the sweep crosses the arsonist's path";
}

TEST(ScenarioTest, BadScriptsAreRefusedWithTheLine) {
    std::vector<ScriptDriver::Step> steps;
    std::string error;
    struct Case {
        const char* text;
        const char* fragment;
    };
    for (Case c : {Case{"1 down 0 10 10\n2 tap 0 1 1\n", "line 2: unknown pointer action 'tap'"},
                   Case{"5 down 0 10 10\n3 up 0 10 10\n", "line 2: frames must not go backwards"},
                   Case{"# comment only\n\nx down\n", "line 3"}, Case{"1 down 0 10\n", "line 1"}}) {
        EXPECT_FALSE(ScriptDriver::Parse(c.text, steps, error)) << c.text;
        EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
    }
    // Two steps may share a frame; only going back is refused. The exact size below also shows
    // that the refused scripts left no steps behind in the reused vector.
    EXPECT_TRUE(ScriptDriver::Parse("# fine\n3 down 0 1 2 # press\n3 up 0 1 2\n", steps, error));
    EXPECT_EQ(steps.size(), 2u);
}

}  // namespace
