// The timed cash-out wait against the real server's world time over loopback HTTP, with the
// server's clock moved by hand and the phone's clock set days away from it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend/backend_client.hpp"
#include "platform/curl_transport.hpp"
#include "platform/device_clock.hpp"
#include "platform/platform.hpp"
#include "server/tests/support.hpp"
#include "timegate/time_cash_out_mnager.hpp"
#include "timegate/time_manger.hpp"

using namespace hr;
using namespace std::chrono;

namespace {

TEST(TimedCashOutText, RemainingTimeDropsSecondsOnceADayIsLeft) {
    struct Case {
        double ms;
        const char* text;
    };
    const Case cases[] = {
        {7530000, "02:05:30"}, {90061000, "01:01:01"}, {0, "00:00:00"}, {86399999, "23:59:59"}};
    Engine engine;
    auto* wait = engine.CreateObject("Gate")->AddComponent<TimeCashOutMnager>();
    for (const Case& c : cases) EXPECT_EQ(wait->GetRemainingTime(c.ms), c.text) << c.ms;
}

class TimedCashOutTest : public ::testing::Test {
protected:
    hrtest::TestServer server;
    Engine engine;
    Text* label = nullptr;
    Button* button = nullptr;
    TimeCashOutMnager* wait = nullptr;
    int portAtStart = 0;

    void SetUp() override {
        HttpSettings quick;
        quick.connectTimeout = milliseconds(500);
        quick.totalTimeout = milliseconds(2000);
        HttpClient& http = HttpClient::Install(engine, std::make_unique<CurlTransport>(quick));
        portAtStart = server.port();
        BackendClient::Install(engine, http, "http://127.0.0.1:" + std::to_string(portAtStart));
        DeviceClock::Of(engine).SetUtcOffset(seconds(0));
        DeviceClock::Of(engine).SetShift(hours(24 * 3));  // the phone's clock is days ahead
        engine.CreateObject("Time")->AddComponent<TimeManger>();
        label = engine.CreateObject("Label")->AddComponent<Text>();
        button = engine.CreateObject("Withdraw")->AddComponent<Button>();
        server.clock().Set(hrtest::At("2025-03-05T10:00:00Z"));
    }
    // The wait's component as a fresh start of the game scene makes it.
    void StartGate(int h, int m = 0, int s = 0) {
        if (wait) {
            engine.Destroy(wait->gameObject());
            engine.Step(1.0 / 60);
        }
        wait = engine.CreateObject("Gate")->AddComponent<TimeCashOutMnager>();
        wait->timeLabel = label;
        wait->timerButton = button;
        wait->hours = h;
        wait->minutes = m;
        wait->seconds = s;
        wait->DataName = "CashOutStart";
        wait->DataName_2 = "CashOutDay";
        Settle();
    }
    // Frames until no request is under way, also none that a finished check started after
    // itself; the requests' own time-outs bound it.
    void Settle(double dt = 1.0 / 60) {
        HttpClient& http = *HttpClient::Of(engine);
        for (int round = 0; round < 4; ++round) {
            engine.Step(dt);
            for (int i = 0; i < 2000 && http.inFlight() > 0; ++i) {
                engine.Step(dt);
                std::this_thread::sleep_for(milliseconds(5));
            }
            // The fetch's routine, then the check waiting for it, resume in the frames after.
            for (int i = 0; i < 3; ++i) engine.Step(dt);
        }
    }
    // Runs the local countdown with long frames until it hands over to network time.
    void RunOut(double dt) {
        for (int i = 0; i < 1000 && !wait->_timerComplete; ++i) engine.Step(dt);
        Settle();
    }
    bool Released() const {
        return button->interactable && label->text == "*You can withdraw 200 sats in a day.";
    }
};

TEST_F(TimedCashOutTest, AFastLocalCountdownIsCheckedAgainstNetworkTime) {
    StartGate(3);
    EXPECT_TRUE(Released());
    LogCapture log;
    wait->rewardClicked();
    EXPECT_EQ(label->text, "Checking the time");
    Settle();
    EXPECT_EQ(engine.prefs().GetString("CashOutStart"), "10:00:00");
    EXPECT_EQ(engine.prefs().GetInt("CashOutDay"), 20250305);
    EXPECT_FALSE(button->interactable);
    EXPECT_EQ(label->text.rfind("Come back in 02:59:5", 0), 0u) << label->text;
    EXPECT_TRUE(label->text.ends_with(" to more Withdrawal")) << label->text;

    server.clock().Set(hrtest::At("2025-03-05T12:59:00Z"));
    log.Clear();
    RunOut(60);
    EXPECT_TRUE(log.Contains("==> Validating time to make sure no speed hack!"));
    EXPECT_TRUE(log.Contains("remainingTime: 00:01:00"));
    EXPECT_FALSE(button->interactable);

    server.clock().Set(hrtest::At("2025-03-05T13:00:00Z"));
    RunOut(1);
    EXPECT_TRUE(Released());
}

TEST_F(TimedCashOutTest, ARestartKeepsTheWaitAndANewDayLiftsIt) {
    server.clock().Set(hrtest::At("2025-03-05T22:00:00Z"));
    StartGate(5);
    wait->rewardClicked();
    Settle();
    ASSERT_EQ(engine.prefs().GetString("CashOutStart"), "22:00:00");

    server.clock().Set(hrtest::At("2025-03-05T23:00:00Z"));
    StartGate(5);  // restart an hour in: still locked, four hours left
    EXPECT_FALSE(button->interactable);
    EXPECT_NEAR(wait->timer, 4 * 3600 * 1000.0, 1000);

    server.clock().Set(hrtest::At("2025-03-06T00:30:00Z"));
    StartGate(5);  // a new network day, however much of the period is left
    EXPECT_TRUE(Released());
}

TEST_F(TimedCashOutTest, TheNetworkDownAtTheCheckKeepsTheLock) {
    StartGate(0, 10);
    wait->rewardClicked();
    Settle();
    server.clock().Set(hrtest::At("2025-03-05T11:00:00Z"));
    server.Shutdown();
    LogCapture log;
    RunOut(30);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to synchronize time with the server"));
    EXPECT_FALSE(button->interactable);
    EXPECT_GT(wait->timer, 0);
}

TEST_F(TimedCashOutTest, TheNetworkDownAtStartLocksUntilARealDayIsSeen) {
    server.Shutdown();
    StartGate(1);
    wait->rewardClicked();
    Settle();
    EXPECT_EQ(engine.prefs().GetString("CashOutStart"), "00:00:00");
    EXPECT_EQ(engine.prefs().GetInt("CashOutDay"), 10101);
    EXPECT_FALSE(button->interactable);

    // The network is back when the local countdown runs out: a real day is later than the zero day.
    std::string port = std::to_string(portAtStart);
    server.Restart([port](hrtest::Settings& s) { s.listen = "127.0.0.1:" + port; });
    ASSERT_EQ(server.port(), portAtStart);
    RunOut(60);
    EXPECT_TRUE(Released());
}

TEST_F(TimedCashOutTest, ANetworkDateBeforeTheStoredDayKeepsTheLock) {
    StartGate(1);
    wait->rewardClicked();
    Settle();
    server.clock().Set(hrtest::At("2025-03-04T10:30:00Z"));
    LogCapture log;
    StartGate(1);
    EXPECT_TRUE(log.Contains("error with date"));
    EXPECT_FALSE(button->interactable);
    EXPECT_EQ(label->text, "Checking the time");
}

}  // namespace
