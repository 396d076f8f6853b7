/*
 * Checks that preferences reach the disk when they should, are not rewritten without need, and
 * survive restarts, damaged files and killed writers. Each test has its own temporary folder,
 * where preferences.json is the evidence: tests delete it, replace it, parse it or watch its inode
 * to learn what was written. The timing test runs a whole Engine whose frames do the saving; the
 * others build Preferences directly and save by hand.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "platform/preferences.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {
struct PrefsTest : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // The process id and the test's name keep concurrent runs apart. A folder left under the
        // same name is removed first, so a test starts with no stored values.
        dir = fs::temp_directory_path() /
              ("hr_prefs_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Each write puts a new file in place (a temporary file renamed over the old one), so the
    // file's inode tells one write from the next; 0 when there is no file.
    ino_t Inode() const {
        struct stat st{};
        return ::stat((dir / "preferences.json").c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // Gives -1 for a key that is not stored, so tests should not write -1 themselves. A missing
    // file makes the parse throw instead.
    int OnDisk(const std::string& key) const {
        std::ifstream in(dir / "preferences.json");
        return nlohmann::json::parse(in)["ints"].value(key, -1);
    }
};

// Stores a value every frame, as a panel's every-frame step does.
struct EveryFrame : Component {
    HR_COMPONENT(EveryFrame)
    std::function<void(Preferences&)> store;
    void Update() override {
        if (store) store(engine().prefs());
    }
};
}  // namespace

TEST_F(PrefsTest, StoringTheValueAKeyHoldsIsNoChange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Some rows are those a plain == would get wrong: NaN never equals itself, so each store would
    // look like a change, while 0 equals -0, so that change would be missed. An int 1 over a float
    // 1 counts as well, because the kind of the value changes.
    struct Case {
        const char* what;
        std::function<void(Preferences&)> first, again;
        bool written;
    } cases[] = {
        {"the same int", [](Preferences& p) { p.SetInt("K", 4); },
         [](Preferences& p) { p.SetInt("K", 4); }, false},
        {"the same float", [](Preferences& p) { p.SetFloat("K", 12.5f); },
         [](Preferences& p) { p.SetFloat("K", 12.5f); }, false},
        {"NaN again", [nan](Preferences& p) { p.SetFloat("K", nan); },
         [nan](Preferences& p) { p.SetFloat("K", nan); }, false},
        {"the same text", [](Preferences& p) { p.SetString("K", "Standby"); },
         [](Preferences& p) { p.SetString("K", "Standby"); }, false},
        {"another int", [](Preferences& p) { p.SetInt("K", 4); },
         [](Preferences& p) { p.SetInt("K", 5); }, true},
        {"-0 after 0", [](Preferences& p) { p.SetFloat("K", 0.0f); },
         [](Preferences& p) { p.SetFloat("K", -0.0f); }, true},
        {"an int where a float was", [](Preferences& p) { p.SetFloat("K", 1.0f); },
         [](Preferences& p) { p.SetInt("K", 1); }, true},
        {"a new key", [](Preferences& p) { p.SetInt("K", 0); },
         [](Preferences& p) { p.SetInt("Other", 0); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir / "preferences.json");
        Preferences p(dir);
        c.first(p);
        ASSERT_TRUE(p.Save());
        // The values are still in p while the file is gone, so the file comes back only if
        // SaveIfDirty sees a change.
        fs::remove(dir / "preferences.json");
        c.again(p);
        p.SaveIfDirty();
        EXPECT_EQ(fs::exists(dir / "preferences.json"), c.written);
    }
}

TEST_F(PrefsTest, AValueStoredEveryFrameIsWrittenAFewTimesASecondAndTheLastOneSoonAfter) {
    EngineOptions options;
    options.dataDir = dir;
    Engine engine(options);
    auto* storer = engine.CreateObject("Panel")->AddComponent<EveryFrame>();
    int frame = 0;
    storer->store = [&](Preferences& p) { p.SetInt("Counter", ++frame); };
    int writes = 0;
    ino_t seen = Inode();
    auto step = [&] {
        engine.Step(1.0 / 60);
        // Looking once a frame counts at most one write per frame. Without a file the inode reads
        // 0, so the first write counts too.
        if (ino_t now = Inode(); now != seen) {
            ++writes;
            seen = now;
        }
    };
    for (int i = 0; i < 120; ++i) step();  // two seconds of a changing value
    // A quarter second is 15 frames, so 120 frames make about 8 writes; one either way allows for
    // where the first one falls.
    EXPECT_GE(writes, 7);
    EXPECT_LE(writes, 9) << "at most every quarter of a second, not every frame";
    EXPECT_GE(OnDisk("Counter"), frame - 15) << "a kill loses at most a quarter of a second";

    // The same value every frame (a wait that has ended, stored as 0 each frame): no write.
    storer->store = [](Preferences& p) { p.SetInt("TimeStartNow", 0); };
    // Half a second lets the last counter and the new key be written before counting starts again
    // from 0.
    for (int i = 0; i < 30; ++i) step();
    writes = 0;
    for (int i = 0; i < 120; ++i) step();
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(OnDisk("TimeStartNow"), 0);

    // A change just after a write waits for its quarter second, unless the game goes to the
    // background: then it is written at that frame's end.
    storer->store = [&](Preferences& p) { p.SetInt("Counter", ++frame); };
    // Nothing was written for the last two seconds, so this change goes out in its own frame and
    // starts a new quarter second.
    step();
    ASSERT_EQ(writes, 1);
    storer->store = {};
    engine.prefs().SetInt("Counter", 1000);
    step();
    EXPECT_EQ(writes, 1) << "within the quarter second";
    engine.prefs().SetInt("Counter", 1001);
    engine.NotifyFocus(false);
    step();
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(OnDisk("Counter"), 1001);
}

TEST_F(PrefsTest, ValuesSurviveARestartAndMissingKeysReadAsDefaults) {
    {
        Preferences p(dir);
        EXPECT_EQ(p.GetInt("CurrentLevel"), 0);
        EXPECT_EQ(p.GetInt("CurrentLevel", 7), 7);
        EXPECT_FALSE(p.HasKey("CurrentLevel"));
        p.SetInt("CurrentLevel", 3);
        p.SetFloat("BTC", 12.5f);
        p.SetString("TargetDate", "12/24/2026 10:00:00");
        // Saved by hand, as no engine frame runs here; the second Preferences on the same folder
        // plays the restart.
        p.Save();
    }
    Preferences p(dir);
    EXPECT_EQ(p.GetInt("CurrentLevel"), 3);
    EXPECT_FLOAT_EQ(p.GetFloat("BTC"), 12.5f);
    EXPECT_EQ(p.GetString("TargetDate"), "12/24/2026 10:00:00");
    EXPECT_EQ(p.GetInt("BTC", -1), -1) << "a key of another kind reads as the default";
}

TEST_F(PrefsTest, CorruptFileIsSetAsideWithALogLineAndDefaultsApply) {
    for (const char* content :
         {"{\"ints\": {\"CurrentLevel\": 2", "not json at all", "[1,2,3]",
          "{\"ints\": {\"CurrentLevel\": \"two\"}, \"floats\": {}, \"texts\": {}}"}) {
        { std::ofstream(dir / "preferences.json") << content; }
        // The capture has to exist before the constructor, which reads the file and logs. The
        // contents range from cut-off JSON to valid JSON of the wrong shape and a text where an
        // int belongs.
        LogCapture logs;
        Preferences p(dir);
        EXPECT_EQ(p.GetInt("CurrentLevel", 0), 0) << content;
        EXPECT_TRUE(logs.Contains(LogLevel::Error, "unreadable")) << content;
        EXPECT_TRUE(fs::exists(dir / "preferences.json.corrupt")) << content;
        p.SetInt("CurrentLevel", 1);
        EXPECT_TRUE(p.Save());
        EXPECT_EQ(Preferences(dir).GetInt("CurrentLevel"), 1);
        fs::remove(dir / "preferences.json.corrupt");
    }
}

TEST_F(PrefsTest, AKilledWriterNeverLeavesABrokenFile) {
    // A child writes as fast as it can; we kill it at varied moments and read what is left.
    for (int round = 0; round < 20; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Log::SetConsoleEnabled(false);
            Preferences p(dir);
            // Has no exit, so the child cannot run on into the test runner and ends by the kill.
            // The padding runs from 1000 to 5999 characters, so the file's length changes from one
            // write to the next.
            for (int i = 0;; ++i) {
                p.SetInt("Counter", i);
                p.SetString("Pad", std::string(size_t(1000 + i % 5000), 'x'));
                p.Save();
            }
        }
        ::usleep(useconds_t(2000 + round * 1500));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!fs::exists(dir / "preferences.json")) continue;  // killed before the first rename
        std::ifstream in(dir / "preferences.json");
        nlohmann::json j;
        ASSERT_NO_THROW(j = nlohmann::json::parse(in)) << "round " << round;
        EXPECT_TRUE(j["ints"].contains("Counter"));
    }
}
