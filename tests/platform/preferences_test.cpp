/*
 * Checks that stored settings outlive the object that wrote them, that damaged files give
 * defaults, and that a killed process leaves a readable file. Each test works in its own temporary
 * directory. Constructing Preferences on that directory loads the file and Save writes it, so a
 * second object on the same path plays the part of a restarted program.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/log.hpp"
#include "platform/preferences.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {
struct PrefsTest : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // The process id and test name keep parallel runs from sharing a directory.
        dir = fs::temp_directory_path() /
              ("hr_prefs_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};
}  // namespace

TEST_F(PrefsTest, ValuesSurviveARestartAndMissingKeysReadAsDefaults) {
    {
        Preferences p(dir);
        EXPECT_EQ(p.GetInt("CurrentLevel"), 0);
        EXPECT_EQ(p.GetInt("CurrentLevel", 7), 7);
        EXPECT_FALSE(p.HasKey("CurrentLevel"));
        p.SetInt("CurrentLevel", 3);
        p.SetFloat("BTC", 12.5f);
        p.SetString("TargetDate", "12/24/2026 10:00:00");
        p.Save();
    }
    // The first object is gone by now, so these values can only come from disk.
    Preferences p(dir);
    EXPECT_EQ(p.GetInt("CurrentLevel"), 3);
    EXPECT_FLOAT_EQ(p.GetFloat("BTC"), 12.5f);
    EXPECT_EQ(p.GetString("TargetDate"), "12/24/2026 10:00:00");
    EXPECT_EQ(p.GetInt("BTC", -1), -1) << "a key of another kind reads as the default";
}

TEST_F(PrefsTest, CorruptFileIsSetAsideWithALogLineAndDefaultsApply) {
    // The damage goes from cut-off text and plain words to valid JSON of the wrong shape, and last
    // a value of the wrong type.
    for (const char* content :
         {"{\"ints\": {\"CurrentLevel\": 2", "not json at all", "[1,2,3]",
          "{\"ints\": {\"CurrentLevel\": \"two\"}, \"floats\": {}, \"texts\": {}}"}) {
        { std::ofstream(dir / "preferences.json") << content; }
        // Capturing has to start before the constructor, which is where the file is read and the
        // error logged.
        LogCapture logs;
        Preferences p(dir);
        EXPECT_EQ(p.GetInt("CurrentLevel", 0), 0) << content;
        EXPECT_TRUE(logs.Contains(LogLevel::Error, "unreadable")) << content;
        EXPECT_TRUE(fs::exists(dir / "preferences.json.corrupt")) << content;
        p.SetInt("CurrentLevel", 1);
        EXPECT_TRUE(p.Save());
        EXPECT_EQ(Preferences(dir).GetInt("CurrentLevel"), 1);
        // Removed so that the next round proves its own file was set aside.
        fs::remove(dir / "preferences.json.corrupt");
    }
}

TEST_F(PrefsTest, AKilledWriterNeverLeavesABrokenFile) {
    // A child writes as fast as it can; we kill it at varied moments and read what is left.
    for (int round = 0; round < 20; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child never leaves this branch, so it cannot run on into the test framework; only
        // the signal ends it.
        if (pid == 0) {
            Log::SetConsoleEnabled(false);
            Preferences p(dir);
            for (int i = 0;; ++i) {
                p.SetInt("Counter", i);
                // The length keeps changing between 1000 and 5999, so a partly overwritten file
                // would not parse.
                p.SetString("Pad", std::string(size_t(1000 + i % 5000), 'x'));
                p.Save();
            }
        }
        ::usleep(useconds_t(2000 + round * 1500));
        ::kill(pid, SIGKILL);
        // Waiting for the child makes sure that it has stopped writing before the file is read.
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!fs::exists(dir / "preferences.json")) continue;  // killed before the first rename
        std::ifstream in(dir / "preferences.json");
        nlohmann::json j;
        ASSERT_NO_THROW(j = nlohmann::json::parse(in)) << "round " << round;
        EXPECT_TRUE(j["ints"].contains("Counter"));
    }
}
