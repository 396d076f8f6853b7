// Network time: the time text form and the date number, and the shared time source against the
// real server's world-time and time-page stand-ins over loopback HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "backend/backend_client.hpp"
#include "platform/curl_transport.hpp"
#include "platform/device_clock.hpp"
#include "platform/platform.hpp"
#include "server/tests/support.hpp"
#include "support/fake_http.hpp"
#include "timegate/time_manger.hpp"
#include "timegate/time_text.hpp"

using namespace hr;
using namespace std::chrono;

namespace {

// Each good case runs both ways, so the writer's form is also one the reader accepts. The zero
// date is included because a failed first fetch shows it.
TEST(TimeText, ReadsAndWritesTheFixedForm) {
    struct Case {
        local_seconds t;
        const char* text;
    };
    const Case cases[] = {
        {local_days(2024y / December / 18) + 9h + 43min + 7s, "12/18/2024 09:43:07"},
        {local_days(2024y / December / 31) + 23h + 59min + 59s, "12/31/2024 23:59:59"},
        {kZeroDateTime, "01/01/0001 00:00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatTimeText(c.t), c.text);
        EXPECT_EQ(ParseTimeText(c.text), c.t) << c.text;
    }
    // These fail in turn for no text, no time part, month 13, 30 February, hour 24, and a
    // one-digit hour without seconds.
    for (const char* bad : {"", "12/18/2024", "13/01/2024 00:00:00", "02/30/2024 00:00:00",
                            "12/18/2024 24:00:00", "12/18/2024 9:43"})
        EXPECT_FALSE(ParseTimeText(bad)) << bad;
}

// The number is year * 10000 + month * 100 + day, so 12/18/2024 gives 20240000 + 1200 + 18 =
// 20241218 and plain integer comparison follows the calendar. A year-first date is not read and
// gives 0, below the zero day's 10101.
TEST(TimeText, DateNumbersGrowWithTheDays) {
    EXPECT_EQ(DateNumber("12/18/2024"), 20241218);
    EXPECT_EQ(DateNumber("01/01/0001"), 10101);
    EXPECT_LT(DateNumber("12/31/2024"), DateNumber("01/01/2025"));
    EXPECT_EQ(DateNumber("2025-03-05"), 0);
    EXPECT_EQ(*ParseTimeOfDay("09:43:07"), 9h + 43min + 7s);
    EXPECT_FALSE(ParseTimeOfDay("24:00:00"));
}

TEST(TimeText, ReadsWorldTimeWithItsOffset) {
    struct Case {
        const char* iso;
        sys_seconds utc;
    };
    const sys_seconds day = sys_days(2024y / December / 18);
    // The offset is subtracted to reach UTC: 23:30 at +05:30 is 18:00, and 23:30 at -02:00 is
    // 25:30, that is 01:30 on the next day. Fractions of a second are dropped.
    const Case cases[] = {
        {"2024-12-18T23:30:00+05:30", day + 18h},
        {"2024-12-18T23:30:00.123456-02:00", day + 25h + 30min},
        {"2024-12-18T18:00:00Z", day + 18h},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseIsoWithOffset(c.iso), c.utc) << c.iso;
    // A date and time without Z or an offset is refused, as is an offset whose hour has one digit.
    for (const char* bad : {"", "2024-12-18", "2024-12-18T23:30:00", "2024-12-18T23:30:00+5:30",
                            "not a date at all, surely"})
        EXPECT_FALSE(ParseIsoWithOffset(bad)) << bad;
}

// A game engine whose requests go over loopback HTTP to `server`.
class TimeSourceTest : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the engine goes before the server its requests
    // are sent to.
    hrtest::TestServer server;
    Engine engine;
    TimeManger* time = nullptr;

    void SetUp() override {
        // Short time-outs keep the tests that shut the server down from waiting long for a
        // failure.
        HttpSettings quick;
        quick.connectTimeout = milliseconds(500);
        quick.totalTimeout = milliseconds(2000);
        HttpClient& http = HttpClient::Install(engine, std::make_unique<CurlTransport>(quick));
        BackendClient::Install(engine, http, "http://127.0.0.1:" + std::to_string(server.port()));
        // A zero offset makes the phone's zone UTC, so expected times equal the server's unless a
        // test sets another offset.
        DeviceClock::Of(engine).SetUtcOffset(seconds(0));
    }
    TimeManger& Make() {
        time = engine.CreateObject("Time")->AddComponent<TimeManger>();
        return *time;
    }
    // Steps frames until the routine ends; the request's own time-out bounds the wait.
    void Await(const RoutineHandle& fetch) {
        // The 2000 rounds of 5 ms allow at least ten seconds, well beyond the two-second request
        // time-out, so a routine still running afterwards is stuck.
        for (int i = 0; i < 2000 && fetch.Running(); ++i) {
            engine.Step(1.0 / 60);
            std::this_thread::sleep_for(milliseconds(5));
        }
        ASSERT_FALSE(fetch.Running());
    }
};

TEST_F(TimeSourceTest, NetworkTimeIsShownInThePhonesZone) {
    DeviceClock::Of(engine).SetUtcOffset(hours(-5));
    DeviceClock::Of(engine).SetShift(hours(24 * 40));  // the phone's own date does not count
    TimeManger& t = Make();
    // The capture begins before the first frame, so the ready message is caught even if it is
    // written there.
    LogCapture log;
    engine.Step(1.0 / 60);
    Await(t.StartFetch());
    // The server's clock stands at 10:00 UTC, and five hours less gives 05:00 on the same day. The
    // phone's 40-day shift must leave no trace in the result.
    EXPECT_EQ(t._timeData, "03/05/2025 05:00:00");
    EXPECT_EQ(t._currentDate, "03/05/2025");
    EXPECT_EQ(t._currentTime, "05:00:00");
    EXPECT_EQ(t.getCurrentDateNow(), 20250305);
    EXPECT_TRUE(log.Contains("TimeManager script is Ready."));

    server.clock().Advance(hours(20));  // 06:00 the next day in UTC, 01:00 at the phone
    Await(t.StartFetch());
    EXPECT_EQ(t._timeData, "03/06/2025 01:00:00");
    EXPECT_EQ(t.getCurrentDateNow(), 20250306);
}

TEST_F(TimeSourceTest, AFailedFirstFetchGivesTheZeroDay) {
    server.Shutdown();
    TimeManger& t = Make();
    LogCapture log;
    // The date is unset before the fetch and the zero day after the failure, so the two states
    // stay distinguishable.
    EXPECT_FALSE(t._currentDate);
    engine.Step(1.0 / 60);
    Await(t.StartFetch());
    EXPECT_EQ(t._currentDate, "01/01/0001");
    EXPECT_EQ(t._currentTime, "00:00:00");
    EXPECT_EQ(t.getCurrentDateNow(), 10101);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Failed to synchronize time with the server"));
}

// Unlike a failed first fetch, a failure after a good one must not overwrite the stored time with
// the zero day.
TEST_F(TimeSourceTest, AFailedLaterFetchKeepsTheLastTime) {
    TimeManger& t = Make();
    engine.Step(1.0 / 60);
    Await(t.StartFetch());
    server.Shutdown();
    Await(t.StartFetch());
    EXPECT_EQ(t._timeData, "03/05/2025 10:00:00");
}

// Both calls run without stepping the engine and give the time stored by the finished fetch, not
// the server's 11:00.
TEST_F(TimeSourceTest, TheCurrentTimeIsThePreviousFetchs) {
    TimeManger& t = Make();
    engine.Step(1.0 / 60);
    Await(t.StartFetch());
    server.clock().Advance(hours(1));
    EXPECT_EQ(t.getCurrentTimeNow(), "10:00:00");
    EXPECT_EQ(t.getCurrentTimeNow(), "10:00:00");
}

// The page's text is split at the slash. Its date stays year first, unlike the month-first form
// that StartFetch stores.
TEST_F(TimeSourceTest, TheTimePageSplitsIntoDateAndTime) {
    TimeManger& t = Make();
    engine.Step(1.0 / 60);
    LogCapture log;
    Await(t.StartRoutine(t.getTime()));
    EXPECT_EQ(t._timeData, "2025-03-05/10:00:00");
    EXPECT_EQ(t._currentDate, "2025-03-05");
    EXPECT_EQ(t._currentTime, "10:00:00");
    EXPECT_TRUE(log.Contains("got the php information"));
}

// A world-time service that answers what it should not: the fetch ends and nothing changes.
TEST(TimeSourceAnswers, AnUnreadableAnswerChangesNothing) {
    // The bodies fail at successive stages: no JSON, no field, a number in place of text, text
    // that is no date, and month 13.
    const char* bodies[] = {"not json", "{}", R"({"datetime": 5})", R"({"datetime": "yesterday"})",
                            R"({"datetime": "2025-13-05T10:00:00Z"})"};
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        hrtest::FakeHttp fake(
            [body](hrtest::FakeHttp&, const hrtest::FakeRequest&, hrtest::FakeResponse& res) {
                res.SetContent(body, "text/plain");
            });
        // A new engine for each body keeps one case's state out of the next.
        Engine engine;
        HttpClient& http = HttpClient::Install(engine, std::make_unique<CurlTransport>());
        BackendClient::Install(engine, http, fake.Url(""));
        auto* t = engine.CreateObject("Time")->AddComponent<TimeManger>();
        engine.Step(1.0 / 60);
        RoutineHandle fetch = t->StartFetch();
        for (int i = 0; i < 2000 && fetch.Running(); ++i) {
            engine.Step(1.0 / 60);
            std::this_thread::sleep_for(milliseconds(5));
        }
        ASSERT_FALSE(fetch.Running());
        // An answer that arrives but cannot be read leaves the date unset, whereas a failed first
        // request sets the zero day.
        EXPECT_FALSE(t->_currentDate);
        EXPECT_EQ(t->_timeData, "");
    }
}

}  // namespace
