// The daily cash-out gate against the real server's world time over loopback HTTP, with the
// phone's clock set days away from it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend/backend_client.hpp"
#include "platform/curl_transport.hpp"
#include "platform/device_clock.hpp"
#include "platform/platform.hpp"
#include "server/tests/support.hpp"
#include "timegate/day_checker.hpp"

using namespace hr;
using namespace std::chrono;

namespace {

class DayCheckerTest : public ::testing::TestWithParam<int> {
protected:
    hrtest::TestServer server;
    Engine engine;
    Text* text = nullptr;
    DayChecker* gate = nullptr;

    void SetUp() override {
        HttpSettings quick;
        quick.connectTimeout = milliseconds(500);
        quick.totalTimeout = milliseconds(2000);
        HttpClient& http = HttpClient::Install(engine, std::make_unique<CurlTransport>(quick));
        BackendClient::Install(engine, http, "http://127.0.0.1:" + std::to_string(server.port()));
        DeviceClock::Of(engine).SetUtcOffset(seconds(0));
        DeviceClock::Of(engine).SetShift(hours(24 * GetParam()));
        text = engine.CreateObject("Text")->AddComponent<Text>();
    }
    // The gate as a fresh start of the game scene makes it.
    void StartGate(float length = 86400) {
        if (gate) {
            engine.Destroy(gate->gameObject());
            engine.Step(1.0 / 60);
        }
        gate = engine.CreateObject("Gate")->AddComponent<DayChecker>();
        gate->remainingTimeText = text;
        gate->dayDurationInSeconds = length;
        Settle();
    }
    void Settle() {
        HttpClient& http = *HttpClient::Of(engine);
        engine.Step(1.0 / 60);
        for (int i = 0; i < 2000 && http.inFlight() > 0; ++i) {
            engine.Step(1.0 / 60);
            std::this_thread::sleep_for(milliseconds(5));
        }
        for (int i = 0; i < 3; ++i) engine.Step(1.0 / 60);
    }
    // The text at the exact remaining time, or a second later (the phone's clock ticks on).
    bool ShowsAbout(const std::string& exact, const std::string& secondLater) const {
        return text->text == "Next day in: " + exact || text->text == "Next day in: " + secondLater;
    }
};

// The phone's clock days ahead, behind or right: the wait is counted from network time.
TEST_P(DayCheckerTest, TheWaitFollowsNetworkTimeAndSurvivesARestart) {
    StartGate();
    EXPECT_EQ(text->text, "*You can Cash Out once in a day.");
    gate->SetTime();
    Settle();
    EXPECT_EQ(engine.prefs().GetInt("TimeStartNow"), 1);
    EXPECT_EQ(engine.prefs().GetString("TargetDate").rfind("03/06/2025 10:00:0", 0), 0u)
        << engine.prefs().GetString("TargetDate");
    EXPECT_TRUE(ShowsAbout("00:00:00", "23:59:59")) << text->text;

    server.clock().Set(hrtest::At("2025-03-05T16:00:00Z"));
    StartGate();  // a restart six hours in resumes the stored end
    EXPECT_TRUE(ShowsAbout("18:00:00", "17:59:59")) << text->text;

    server.clock().Set(hrtest::At("2025-03-06T10:00:05Z"));
    LogCapture log;
    StartGate();
    EXPECT_TRUE(log.Contains("The day is over!"));
    EXPECT_EQ(engine.prefs().GetInt("TimeStartNow"), 0);
    StartGate();
    EXPECT_EQ(text->text, "*You can Cash Out once in a day.");
}

INSTANTIATE_TEST_SUITE_P(PhoneClock, DayCheckerTest, ::testing::Values(0, 3, -2),
                         [](const auto& info) {
                             return info.param == 0  ? std::string("Right")
                                    : info.param > 0 ? std::string("DaysAhead")
                                                     : std::string("DaysBehind");
                         });

using DayCheckerOnTimeTest = DayCheckerTest;

TEST_P(DayCheckerOnTimeTest, OnlyTheHoursWithinADayAreShown) {
    StartGate(90000);
    gate->SetTime();
    Settle();
    EXPECT_TRUE(ShowsAbout("01:00:00", "00:59:59")) << text->text;
}

// With the network down at a restart the stored wait still resumes, on the uncorrected clock.
TEST_P(DayCheckerOnTimeTest, TheNetworkDownAtStartStillResumesTheWait) {
    server.clock().Set(floor<seconds>(system_clock::now()));
    StartGate();
    gate->SetTime();
    Settle();
    server.Shutdown();
    LogCapture log;
    StartGate();
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to synchronize time with the server"));
    EXPECT_TRUE(gate->StartNow);
    EXPECT_TRUE(text->text.starts_with("Next day in: 23:59:5") || ShowsAbout("00:00:00", "-"))
        << text->text;
}

// The network down when the wait starts: it starts on the offset measured at start.
TEST_P(DayCheckerOnTimeTest, TheNetworkDownAtTheWaitsStartKeepsTheLastOffset) {
    server.clock().Set(floor<seconds>(system_clock::now()) + hours(5));
    StartGate();
    server.Shutdown();
    gate->SetTime();
    Settle();
    EXPECT_TRUE(gate->StartNow);
    EXPECT_NEAR(double(gate->timeOffset.count()), 5 * 3600, 2);
    EXPECT_TRUE(text->text.starts_with("Next day in: 23:59:5") || ShowsAbout("00:00:00", "-"))
        << text->text;
}

INSTANTIATE_TEST_SUITE_P(PhoneClock, DayCheckerOnTimeTest, ::testing::Values(0));

}  // namespace
