/*
 * Checks which addresses count as web addresses, how they are shortened for the log, and how the
 * engine's opener can be swapped. The desktop opener is tested with small shell scripts in place
 * of the system's program, each in a folder made for that test. Open returns without waiting for
 * the program, so these tests learn what happened from files the scripts leave behind or from the
 * log, polling with a time limit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/desktop_url_opener.hpp"
#include "platform/engine.hpp"
#include "platform/log.hpp"
#include "platform/url_opener.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

TEST(UrlOpenerTest, OnlyWebAddressesWithAHostAreOpened) {
    struct Case {
        const char* url;
        bool web;
    } cases[] = {
        {"https://hoserush.example/privacy", true},
        {"http://localhost:8080/v1/login?state=abc", true},
        {"HTTPS://Example.com", true},
        {"https://example.com/a%20b#top", true},
        {"https://xn--bcher-kva.example/b\xc3\xbc", true},
        {"https://", false},
        {"https:///etc/passwd", false},
        {"https://?q", false},
        {"http:/example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"mailto:someone@example.com", false},
        {"--help", false},
        {"example.com", false},
        {"", false},
        {"https://example.com/a b", false},
        {"https://example.com/\n--new-window", false},
        {"https://example.com/\x7f", false},
        {" https://example.com", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsWebUrl(c.url), c.web) << c.url;
}

TEST(UrlOpenerTest, LogLinesLeaveOutQueriesAndFragments) {
    struct Case {
        const char* url;
        const char* logged;
    } cases[] = {
        {"https://example.com/privacy", "https://example.com/privacy"},
        {"https://id.example/login?token=s3cret&x=1", "https://id.example/login (query left out)"},
        {"https://id.example/cb#access_token=s3cret", "https://id.example/cb (query left out)"},
    };
    // The text is cut at the '?' or '#', and the same note stands for either:
    // '/cb#access_token=s3cret' is logged as '/cb (query left out)'.
    for (const Case& c : cases) EXPECT_EQ(UrlForLog(c.url), c.logged) << c.url;

    LogCapture logs;
    LogUrlOpener opener;
    EXPECT_TRUE(opener.Open("https://id.example/login?token=s3cret"));
    // The refused address carries the token as well, so the last check covers the warning line
    // along with the line for the opened address.
    EXPECT_FALSE(opener.Open("file:///home/player/.ssh/id_rsa?token=s3cret"));
    EXPECT_TRUE(logs.Contains(LogLevel::Info, "open URL: https://id.example/login"));
    EXPECT_TRUE(logs.Contains(LogLevel::Warning, "not a web address"));
    EXPECT_FALSE(logs.Contains("s3cret"));
}

TEST(UrlOpenerTest, TheEngineLogsUntilAnOpenerIsInstalled) {
    Engine engine;
    LogCapture logs;
    EXPECT_TRUE(engine.urlOpener().Open("https://example.com/"));
    EXPECT_TRUE(logs.Contains("open URL: https://example.com/"));
    auto recorder = std::make_unique<RecordingUrlOpener>();
    // Ownership moves to the engine below, so this plain pointer is for looking only and must not
    // be used once another opener is set.
    RecordingUrlOpener* seen = recorder.get();
    engine.SetUrlOpener(std::move(recorder));
    EXPECT_TRUE(engine.urlOpener().Open("https://example.com/terms"));
    // The recorder refuses this address but still notes it, which is why the expected list holds
    // both.
    EXPECT_FALSE(engine.urlOpener().Open("ftp://example.com/"));
    EXPECT_EQ(seen->opened,
              (std::vector<std::string>{"https://example.com/terms", "ftp://example.com/"}));
    // Null does not leave the engine without an opener: the logging one takes over again.
    engine.SetUrlOpener(nullptr);
    logs.Clear();
    engine.urlOpener().Open("https://example.com/again");
    EXPECT_TRUE(logs.Contains("open URL: https://example.com/again"));
}

// A stand-in for xdg-open that writes the arguments it was given, one per line after their count.
struct DesktopOpenerTest : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        // The process id and test name keep tests that run side by side apart. Clearing the folder
        // first removes what an earlier process with the same id may have left.
        dir = fs::temp_directory_path() /
              ("hr_open_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The stream is closed at the end of its statement, before the script is run; Linux refuses to
    // execute a file that is still open for writing.
    fs::path Program(const std::string& name, const std::string& body) {
        fs::path p = dir / name;
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    // Waits for a file the stand-in writes; the opener itself never waits for its program.
    static std::string AwaitFile(const fs::path& file) {
        // Gives up after 1000 waits of 10 ms, about ten seconds. If the file never appears the
        // result is an empty string, so the caller's comparison fails and the test does not hang.
        // Only existence is checked, so a script must put its file in place complete.
        for (int i = 0; i < 1000 && !fs::exists(file); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(DesktopOpenerTest, TheAddressIsTheProgramsOneArgumentAndNoShellSeesIt) {
    // The second address would create a file named pwned if a shell read it. It writes ${IFS}
    // where a command needs a space, because an address with a real space is refused before any
    // program starts.
    const char* urls[] = {
        "https://example.com/privacy",
        "https://example.com/a?b=1&c=$(touch${IFS}pwned);d=`touch${IFS}pwned`|touch${IFS}pwned",
        "https://example.com/'\"quoted\"'\\*",
    };
    int n = 0;
    for (const char* url : urls) {
        // n goes up here, so the first round pairs args0 with opener1; each round has its own
        // output file and cannot read an earlier one's.
        fs::path out = dir / ("args" + std::to_string(n++));
        // The script writes to a .part file and renames it, so the waiting test never reads half a
        // result. For one argument the file holds '1', then the address, each on its own line.
        fs::path program =
            Program("opener" + std::to_string(n),
                    "printf '%s\\n' \"$#\" \"$@\" > '" + out.string() + ".part' && mv '" +
                        out.string() + ".part' '" + out.string() + "'");
        DesktopUrlOpener opener(program.string());
        ASSERT_TRUE(opener.Open(url)) << url;
        EXPECT_EQ(AwaitFile(out), std::string("1\n") + url + "\n") << url;
    }
    // A relative name could land in the test's working directory or in its own folder, so both are
    // checked.
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST_F(DesktopOpenerTest, RefusedAddressesAndMissingProgramsStartNothingAndSaySo) {
    fs::path ran = dir / "ran";
    fs::path program = Program("opener", "touch '" + ran.string() + "'");
    LogCapture logs;
    DesktopUrlOpener opener(program.string());
    for (const char* url : {"file:///etc/passwd", "--help", "https://a.example/x y"})
        EXPECT_FALSE(opener.Open(url)) << url;
    EXPECT_EQ(logs.Count("not a web address"), 3);

    DesktopUrlOpener missing((dir / "no-such-opener").string());
    EXPECT_FALSE(missing.Open("https://example.com/?ticket=s3cret"));
    EXPECT_TRUE(logs.Contains(LogLevel::Error, "did not start"));
    EXPECT_FALSE(logs.Contains("s3cret"));

    // The same program does run for a web address, so its silence above was the refusal.
    EXPECT_TRUE(opener.Open("https://example.com/"));
    // Called only for the wait; the touched file is empty, so its content says nothing.
    AwaitFile(ran);
    EXPECT_TRUE(fs::exists(ran));
}

TEST_F(DesktopOpenerTest, AnOpenerThatFailsLaterIsReportedWithoutHoldingTheFrame) {
    // The log is written from the thread that collects the program's exit.
    std::mutex mutex;
    std::vector<std::string> errors;
    // The sink may run on another thread while the test reads the list, so both sides take the
    // mutex.
    int sink = Log::AddSink([&](LogLevel level, std::string_view text) {
        std::lock_guard lock(mutex);
        if (level == LogLevel::Error) errors.emplace_back(text);
    });
    fs::path gate = dir / "gate";
    // It waits for the test's word, so Open must have returned before it ends.
    fs::path program =
        Program("opener", "while [ ! -e '" + gate.string() + "' ]; do sleep 0.01; done; exit 3");
    DesktopUrlOpener opener(program.string());
    EXPECT_TRUE(opener.Open("https://example.com/?token=s3cret"));
    std::ofstream(gate) << "go";
    std::string report;
    for (int i = 0; i < 1000 && report.empty(); ++i) {
        // Sleeps before taking the lock, so the logging thread is not held up while the test
        // waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard lock(mutex);
        if (!errors.empty()) report = errors[0];
    }
    // The sink refers to this function's locals, so it has to be removed before they go out of
    // scope.
    Log::RemoveSink(sink);
    EXPECT_NE(report.find("could not open https://example.com/ (query left out)"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("status 3"), std::string::npos) << report;
    EXPECT_EQ(report.find("s3cret"), std::string::npos);
}

}  // namespace
