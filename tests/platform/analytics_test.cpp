// The analytics file: one JSON object a line, whole lines after any kill, sessions appended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/analytics.hpp"
#include "platform/json_lines.hpp"
#include "platform/log.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

// Each test gets a folder named by process and test, so runs side by side do not share files. It
// is cleared before use because process numbers are reused and a crashed run leaves its folder
// behind.
struct AnalyticsTest : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("hr_analytics_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string Text(const fs::path& f) {
        std::ifstream in(f, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(AnalyticsTest, ALineCutShortIsDroppedBeforeTheNextOneIsAdded) {
    fs::path f = dir / "events.jsonl";
    // Two whole lines of 8 bytes each, the 16 compared below, then a third without its closing
    // quote, brace and newline, as a write cut short leaves it.
    std::ofstream(f, std::ios::binary) << "{\"n\":0}\n{\"n\":1}\n{\"n\":2,\"pad\":\"xx";
    EXPECT_EQ(JsonLinesFile::Read(f).size(), 2u) << "a reader skips the torn line";
    JsonLinesFile out;
    std::string error;
    ASSERT_TRUE(out.Open(f, error)) << error;
    ASSERT_TRUE(out.Append({{"n", 3}, {"text", "bad \xff utf-8 is replaced"}}));
    EXPECT_EQ(Text(f).substr(0, 16), "{\"n\":0}\n{\"n\":1}\n");
    auto lines = JsonLinesFile::Read(f);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2]["n"], 3);
}

TEST_F(AnalyticsTest, AKilledWriterLeavesEveryEarlierLineWhole) {
    fs::path f = dir / "events.jsonl";
    int last = -1;
    for (int round = 0; round < 12; ++round) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child appends until it is killed, numbering on from the last line kept. If the file
        // will not open it leaves by _exit, which skips the test's teardown and so does not delete
        // the folder under the parent.
        if (pid == 0) {
            Log::SetConsoleEnabled(false);
            JsonLinesFile out;
            std::string error;
            if (!out.Open(f, error)) ::_exit(1);
            // Lines of varied length, so that some straddle the file's pages when the kill comes.
            for (int i = last + 1;; ++i)
                out.Append({{"n", i}, {"pad", std::string(size_t(100 + (i * 37) % 3000), 'x')}});
        }
        ::usleep(useconds_t(3000 + round * 1000));
        ::kill(pid, SIGKILL);
        // The child must be gone before the file is opened again, or it could still be appending
        // while the tail is cut.
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Reopening drops a torn tail; every line there is whole and they count on without a gap.
        JsonLinesFile check;
        std::string error;
        ASSERT_TRUE(check.Open(f, error)) << error;
        auto lines = JsonLinesFile::Read(f);
        std::string text = Text(f);
        EXPECT_TRUE(text.empty() || text.back() == '\n') << "round " << round;
        // Read leaves out a torn line, so equal counts mean that none was skipped, and the numbers
        // checked next show that none was lost or written twice.
        ASSERT_EQ(size_t(std::count(text.begin(), text.end(), '\n')), lines.size());
        for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i]["n"], int(i)) << round;
        // With no line kept this is -1 again, and the next child starts at 0.
        last = int(lines.size()) - 1;
    }
    EXPECT_GT(last, 100) << "the writer got going before the kills";
}

// Both runs use one folder, so the second adds to the first's file. A second Initialize opens no
// second session, and session_end is written as the Engine goes out of scope at the end of the
// loop body. Initialize comes after one step and ad_loaded after two, hence frames 1 and 2, and
// 2/60 seconds.
TEST_F(AnalyticsTest, SessionsFollowEachOtherAndEventsBeforeTheStartAreDropped) {
    EngineOptions o;
    o.dataDir = dir;
    for (int run = 0; run < 2; ++run) {
        Engine engine(o);
        Analytics& a = Analytics::Of(engine);
        a.RecordEvent("too_early", {});
        engine.Step(1.0 / 60);
        a.Initialize();
        a.Initialize();
        engine.Step(1.0 / 60);
        a.RecordEvent("ad_loaded", {{"adUnitId", "Interstitial_Android"}});
    }
    auto lines = JsonLinesFile::Read(dir / "analytics.jsonl");
    std::vector<std::string> events;
    for (auto& l : lines) events.push_back(l["event"]);
    EXPECT_EQ(events, (std::vector<std::string>{"session_start", "ad_loaded", "session_end",
                                                "session_start", "ad_loaded", "session_end"}));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0]["frame"], 1);
    EXPECT_EQ(lines[1]["frame"], 2);
    EXPECT_NEAR(lines[1]["seconds"].get<double>(), 2.0 / 60, 1e-9);
    EXPECT_EQ(lines[1]["adUnitId"], "Interstitial_Android");
    EXPECT_EQ(Text(dir / "analytics.jsonl").substr(0, 10), "{\"event\":\"")
        << "the event's name leads each line";
}

}  // namespace
