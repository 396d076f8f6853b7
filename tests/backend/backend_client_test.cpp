// The game's backend client against the real server, over libcurl on loopback and in process;
// and against a loopback fake for answers that are not what they should be.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "app/in_process_transport.hpp"
#include "backend/backend_client.hpp"
#include "backend/response_records.hpp"
#include "platform/curl_transport.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"
#include "server/tests/support.hpp"
#include "support/fake_http.hpp"
#include "support/loopback_fakes.hpp"

using namespace hr;
using namespace std::chrono;
using namespace std::chrono_literals;
using ordered = nlohmann::ordered_json;

namespace {

// What one call ended in. Both handlers add to the same count, so a call that answers twice, or
// with both a result and an error, shows up as 2.
template <class R>
struct Outcome {
    std::optional<R> result;
    std::optional<BackendError> error;
    int calls = 0;
};

enum class Route { Http, InProcess };
// GoogleTest finds this by the argument's type and prints the route's name in failure messages
// instead of a bare value.
void PrintTo(Route route, std::ostream* os) {
    *os << (route == Route::Http ? "Http" : "InProcess");
}

// One player's side of the game: an engine, an HTTP client and a backend client, moved on only by
// stepping frames. It is kept apart from the fixture so that a test can run several players at
// once. The two pointers are null until Install has run.
class BackendHarness {
public:
    Engine engine;
    HttpClient* http = nullptr;
    BackendClient* backend = nullptr;
    // Calls are made in this object's name. Handlers whose owner is gone are not run, so it has to
    // outlive the calls a test waits for.
    Object owner;

    void Install(std::unique_ptr<Transport> transport, const std::string& baseUrl) {
        // The HTTP client comes first because the backend client is built on it.
        http = &HttpClient::Install(engine, std::move(transport));
        backend = &BackendClient::Install(engine, *http, baseUrl);
    }

    // Steps frames until `done` holds; the real-time bound only turns a hang into a failure.
    bool StepUntil(const std::function<bool()>& done) {
        // Game time moves by a fixed 1/60 s a frame whatever the clock says, so the bound is taken
        // from the real clock.
        auto giveUp = steady_clock::now() + 30s;
        while (!done()) {
            if (steady_clock::now() > giveUp) return false;
            engine.Step(1.0 / 60);
            // With a request under way, a short sleep gives the answer real time to arrive instead
            // of burning through frames.
            if (http->inFlight() > 0) std::this_thread::sleep_for(200us);
        }
        return true;
    }

    // Runs one call to its end; exactly one of its handlers must run, once.
    template <class R, class StartCall>
    Outcome<R> Await(StartCall start) {
        // The handlers write into this local by reference, which is why the call is waited for
        // here before the function returns. The callers' generic lambdas let this one function
        // serve each result type.
        Outcome<R> o;
        start([&o](const R& r) { o.result = r, ++o.calls; },
              [&o](const BackendError& e) { o.error = e, ++o.calls; });
        // EXPECT rather than ASSERT, since a fatal check can't be used in a function that returns
        // a value.
        EXPECT_TRUE(StepUntil([&] { return o.calls > 0; })) << "no answer";
        // A few more frames after the first answer give a wrongly repeated handler the chance to
        // run and raise the count above 1.
        for (int i = 0; i < 4; ++i) engine.Step(1.0 / 60);
        EXPECT_EQ(o.calls, 1);
        return o;
    }

    // Makes the account if the device is new. A failed login marks the test and hands back an
    // empty result, so the caller still goes on.
    LoginResult Login(const std::string& device, bool withCurrency = false) {
        CustomIdLoginRequest request{device, true, {withCurrency}};
        auto o = Await<LoginResult>(
            [&](auto ok, auto err) { backend->LoginWithCustomId(owner, request, ok, err); });
        EXPECT_TRUE(o.result) << (o.error ? o.error->Report() : "");
        return o.result.value_or(LoginResult{});
    }

    // Expects the call itself to succeed. A function that says no in its record, with success
    // false, still counts as a result here; calls that should end in an error use Await directly.
    FunctionResult Function(const std::string& name, ordered args = nullptr,
                            bool recordEvent = false) {
        FunctionRequest request{name, std::move(args), recordEvent};
        auto o = Await<FunctionResult>(
            [&](auto ok, auto err) { backend->ExecuteFunction(owner, request, ok, err); });
        EXPECT_TRUE(o.result) << name << ": " << (o.error ? o.error->Report() : "");
        return o.result.value_or(FunctionResult{});
    }

    // Also checks that the server answers with the name exactly as sent, case included. A fatal
    // failure leaves only this helper, not the calling test.
    void SetName(const std::string& name) {
        auto o = Await<DisplayNameResult>(
            [&](auto ok, auto err) { backend->UpdateDisplayName(owner, name, ok, err); });
        ASSERT_TRUE(o.result) << name << ": " << (o.error ? o.error->Report() : "");
        EXPECT_EQ(o.result->displayName, name);
    }

    // Checks that the update was accepted, not that the value was kept: a score below the best is
    // accepted too.
    void Score(const std::string& statistic, int value) {
        auto o = Await<StatisticsResult>([&](auto ok, auto err) {
            backend->UpdateStatistics(owner, {{statistic, value}}, ok, err);
        });
        ASSERT_TRUE(o.result) << (o.error ? o.error->Report() : "");
    }
};

// Passes requests on unchanged and keeps a copy of each, so a test can see what went out.
class Tap : public Transport {
public:
    explicit Tap(std::unique_ptr<Transport> inner) : inner_(std::move(inner)) {}
    void Start(uint64_t id, HttpRequest request) override {
        // The copy has to come before the next line, which moves the request away.
        sent.push_back(request);
        inner_->Start(id, std::move(request));
    }
    std::vector<Answer> Collect() override { return inner_->Collect(); }
    std::size_t Waiting() const override { return inner_->Waiting(); }
    std::vector<HttpRequest> sent;

private:
    std::unique_ptr<Transport> inner_;
};

// The fixture is itself the player under test, and each test runs once per route. The server is a
// member, so each test starts with a fresh one and no accounts from another test.
class BackendClientTest : public ::testing::TestWithParam<Route>, public BackendHarness {
protected:
    hrtest::TestServer server;  // its clock stands at Wednesday 2025-03-05 10:00 UTC

    // Owned by the HTTP client after SetUp; the test only reads what was sent.
    Tap* tap = nullptr;

    void SetUp() override {
        // Both routes use the same address. Over HTTP it is where to connect; in process it tells
        // which requests belong to the server.
        const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
        std::unique_ptr<Transport> route;
        // The in-process route has no socket. It counts this engine's frames and hands each answer
        // over two frames after the request.
        if (GetParam() == Route::Http)
            route = std::make_unique<CurlTransport>();
        else
            route = std::make_unique<InProcessTransport>(
                server.server(), base, [this] { return engine.time().frameCount; }, 2);
        auto tapped = std::make_unique<Tap>(std::move(route));
        tap = tapped.get();
        Install(std::move(tapped), base);
    }
    // Another device on its own engine and client, against the same server.
    std::unique_ptr<BackendHarness> OtherPlayer(const std::string& device,
                                                const std::string& name) {
        auto other = std::make_unique<BackendHarness>();
        // Always goes over HTTP, so on the in-process route a test has players on both routes
        // against one server.
        other->Install(std::make_unique<CurlTransport>(),
                       "http://127.0.0.1:" + std::to_string(server.port()));
        other->Login(device);
        // An empty name leaves the account without one, which the leaderboard test needs.
        if (!name.empty()) other->SetName(name);
        return other;
    }
    // Reads the server's tables directly, to check effects that the answers don't tell the client
    // about.
    int64_t Rows(const std::string& table, const std::string& player) {
        return server.Scalar("SELECT COUNT(*) FROM " + table + " WHERE player_id = '" + player +
                             "'");
    }
};

TEST_P(BackendClientTest, LoginByDeviceMakesTheAccountOnceAndCarriesWhatItAsksFor) {
    struct Case {
        std::string what, device;
        bool create, withCurrency;
        bool ok, newlyCreated;
        std::string error;
    };
    // The order matters: the second case finds the account the first one made, and the third must
    // not make one.
    const Case cases[] = {
        {"a new device", "device-a", true, true, true, true, ""},
        {"the same device again, no currency asked", "device-a", true, false, true, false, ""},
        {"an unknown device that may not make an account", "device-b", false, true, false, false,
         "account_not_found"},
    };
    std::string firstId;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CustomIdLoginRequest request{c.device, c.create, {c.withCurrency}};
        auto o = Await<LoginResult>(
            [&](auto ok, auto err) { backend->LoginWithCustomId(owner, request, ok, err); });
        if (!c.ok) {
            ASSERT_TRUE(o.error);
            EXPECT_EQ(o.error->httpStatus, 404);
            EXPECT_EQ(o.error->error, c.error);
            // The report has to name the field that kept the account from being made, so that the
            // log alone explains the 404.
            EXPECT_NE(o.error->Report().find("create_account"), std::string::npos)
                << o.error->Report();
            continue;
        }
        ASSERT_TRUE(o.result) << o.error->Report();
        EXPECT_EQ(o.result->newlyCreated, c.newlyCreated);
        EXPECT_EQ(o.result->playerId.size(), 16u);
        // Taken from the first login; later logins of the device are held against it.
        if (firstId.empty()) firstId = o.result->playerId;
        EXPECT_EQ(o.result->playerId, firstId) << "one device, one player";
        // Currencies that were asked for come back at 0 for a new account. When they were not
        // asked for, the map is empty rather than full of zeros.
        const VirtualCurrency expected =
            c.withCurrency ? VirtualCurrency{{"BTC", 0}, {"SR", 0}, {"ZLR", 0}} : VirtualCurrency{};
        EXPECT_EQ(o.result->info.userVirtualCurrency, expected);
        EXPECT_TRUE(backend->loggedIn());
    }
}

TEST_P(BackendClientTest, ACallBeforeLoginIsRefused) {
    auto o =
        Await<AccountInfo>([&](auto ok, auto err) { backend->GetAccountInfo(owner, ok, err); });
    ASSERT_TRUE(o.error);
    // A refusal carries the server's status. Calls that got no answer at all have 0 here instead.
    EXPECT_EQ(o.error->httpStatus, 401);
    EXPECT_EQ(o.error->error, "unauthorized");
}

TEST_P(BackendClientTest, DisplayNamesAreSetReadAndRefused) {
    Login("device-names");
    auto before =
        Await<AccountInfo>([&](auto ok, auto err) { backend->GetAccountInfo(owner, ok, err); });
    ASSERT_TRUE(before.result);
    EXPECT_FALSE(before.result->displayName) << "a new account has no name";
    SetName("Hosemaster");
    SetName("HoseMaster");  // a player may change the case of their own name
    auto after =
        Await<AccountInfo>([&](auto ok, auto err) { backend->GetAccountInfo(owner, ok, err); });
    ASSERT_TRUE(after.result);
    // The name is optional, so this holds only if it is set and equal.
    EXPECT_EQ(after.result->displayName, "HoseMaster");

    // A second player is needed because the first may change the case of their own name without a
    // clash.
    auto other = OtherPlayer("device-other", "");
    struct Case {
        std::string name;
        int status;
        std::string error;
    };
    // Names clash whatever their case, so "HOSEMASTER" meets "HoseMaster" and gets 409. The other
    // three are refused for their form, with 400, before any clash could matter.
    const Case refused[] = {
        {"HOSEMASTER", 409, "name_taken"},
        {"ab", 400, "invalid_display_name"},
        {"", 400, "invalid_display_name"},
        {"bad\nname", 400, "invalid_display_name"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        auto o = other->Await<DisplayNameResult>([&](auto ok, auto err) {
            other->backend->UpdateDisplayName(other->owner, c.name, ok, err);
        });
        ASSERT_TRUE(o.error);
        EXPECT_EQ(o.error->httpStatus, c.status);
        EXPECT_EQ(o.error->error, c.error);
        EXPECT_FALSE(o.error->errorMessage.empty());
    }
}

TEST_P(BackendClientTest, StatisticsFeedTheTopListAndTheListAroundThePlayer) {
    // The two other players score only in PlayerScore. That puts this player second there but
    // first in the daily list, where nobody else has a value.
    auto first = OtherPlayer("device-first", "Firefly");
    first->Score("PlayerScore", 900);
    auto third = OtherPlayer("device-third", "");
    third->Score("PlayerScore", 100);
    Login("device-me");
    SetName("Hosemaster");

    auto kept = Await<StatisticsResult>([&](auto ok, auto err) {
        backend->UpdateStatistics(owner, {{"PlayerScore", 250}, {"PlayerScoreDaily", 250}}, ok,
                                  err);
    });
    ASSERT_TRUE(kept.result);
    // Two statistics went out in one call, and the answer holds an entry for each.
    ASSERT_EQ(kept.result->statistics.size(), 2u);
    Score("PlayerScore", 200);  // lower than the week's best: the best stays
    auto top = Await<LeaderboardResult>([&](auto ok, auto err) {
        // Start at position 0, at most 50 entries, with names.
        backend->GetLeaderboard(owner, {"PlayerScore", 0, 50, true}, ok, err);
    });
    ASSERT_TRUE(top.result);
    ASSERT_EQ(top.result->entries.size(), 3u);
    struct Row {
        int position;
        std::optional<std::string> name;
        int value;
    };
    // Highest value first, positions counted from 0. The player who never set a name is listed
    // without one even though names were asked for.
    const Row rows[] = {{0, "Firefly", 900}, {1, "Hosemaster", 250}, {2, std::nullopt, 100}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(top.result->entries[i].position, rows[i].position);
        EXPECT_EQ(top.result->entries[i].displayName, rows[i].name);
        EXPECT_EQ(top.result->entries[i].value, rows[i].value);
    }
    auto nameless = Await<LeaderboardResult>([&](auto ok, auto err) {
        // Start 1 and count 1 skip Firefly's 900 and give just the 250. The player has a name, but
        // the last field didn't ask for it.
        backend->GetLeaderboard(owner, {"PlayerScore", 1, 1, false}, ok, err);
    });
    ASSERT_TRUE(nameless.result);
    ASSERT_EQ(nameless.result->entries.size(), 1u);
    EXPECT_EQ(nameless.result->entries[0].value, 250) << "the page starts at position 1";
    EXPECT_FALSE(nameless.result->entries[0].displayName);

    struct Around {
        std::string statistic;
        size_t entries;
        int position;
        std::string nextReset;
    };
    // The resets follow from the server's clock, Wednesday 5 March 10:00 UTC: the week ends on
    // Monday the 10th, the day at the next midnight and the month on 1 April. A list without a
    // value for the player is empty but still tells its reset.
    const Around cases[] = {
        {"PlayerScore", 1, 1, "2025-03-10T00:00:00Z"},
        {"PlayerScoreDaily", 1, 0, "2025-03-06T00:00:00Z"},
        {"PlayerScoreMonthly", 0, 0, "2025-04-01T00:00:00Z"},  // no value this month
    };
    for (const Around& c : cases) {
        SCOPED_TRACE(c.statistic);
        auto o = Await<LeaderboardResult>([&](auto ok, auto err) {
            backend->GetLeaderboardAroundPlayer(owner, {c.statistic, 1}, ok, err);
        });
        ASSERT_TRUE(o.result);
        ASSERT_EQ(o.result->entries.size(), c.entries);
        // An empty list has no first entry to look at.
        if (c.entries) {
            EXPECT_EQ(o.result->entries[0].position, c.position);
            EXPECT_EQ(o.result->entries[0].displayName, "Hosemaster");
        }
        EXPECT_EQ(o.result->nextReset, ParseUtc(c.nextReset));
        // Two unset times would compare equal, so the time must be there as well.
        ASSERT_TRUE(o.result->nextReset);
    }

    // An unknown statistic is an error, unlike a known one without a value, which gives an empty
    // list.
    auto unknown = Await<LeaderboardResult>([&](auto ok, auto err) {
        backend->GetLeaderboardAroundPlayer(owner, {"PlayerScoreYearly", 1}, ok, err);
    });
    ASSERT_TRUE(unknown.error);
    EXPECT_EQ(unknown.error->error, "unknown_statistic");
}

TEST_P(BackendClientTest, ServerFunctionsMapIntoTheirRecords) {
    Login("device-functions");
    ResponseGetZelnar zero;
    ASSERT_TRUE(ReadResult(Function("GetBalance", {{"symbol", "BTC"}}), zero));
    EXPECT_EQ(zero.type, "GetBalance");
    EXPECT_TRUE(zero.success);
    EXPECT_EQ(zero.data, 0);

    ResponseData credit;
    // The 100 credited here is what the later checks of points, balance and inventory expect, so
    // it must come before them. The whole result is kept because its log lines are checked too.
    FunctionResult credited =
        Function("UpdateBalance", {{"amount", 100}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}});
    ASSERT_TRUE(ReadResult(credited, credit));
    EXPECT_TRUE(credit.success) << credit.data;
    EXPECT_FALSE(credited.logs.empty());
    EXPECT_EQ(credited.logs[0].level, "info");

    struct Case {
        std::string function;
        ordered args;
        bool success;
        std::string data;
    };
    // Points arrive as text although they are a number. The withdrawal of 50 is within the balance
    // of 100, so it is refused for the missing login and takes nothing: the balance read
    // afterwards is still 100.
    const Case cases[] = {
        {"getPoints", nullptr, true, "100"},
        {"withdraw", {{"amount", 50}}, false, "please login with ZEBEDEE"},
        {"hasDayPassed", nullptr, true, "A new day has begun."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        ResponseData r;
        ASSERT_TRUE(ReadResult(Function(c.function, c.args), r));
        EXPECT_EQ(r.type, c.function);
        EXPECT_EQ(r.success, c.success);
        if (!c.data.empty()) {
            EXPECT_EQ(r.data, c.data);
        }
    }
    // A different type from the ResponseGetZelnar used above, despite the same name: this one is
    // nested in LeaderBoard.
    LeaderBoard::ResponseGetZelnar tokens;
    ASSERT_TRUE(ReadResult(Function("getZelnar"), tokens));
    EXPECT_EQ(tokens.type, "getZelnar");
    ResponseGetZelnar sats;
    ASSERT_TRUE(ReadResult(Function("GetBalance", {{"symbol", "BTC"}}), sats));
    EXPECT_FLOAT_EQ(sats.data, 100);

    auto inventory = Await<InventoryResult>(
        [&](auto ok, auto err) { backend->GetUserInventory(owner, ok, err); });
    ASSERT_TRUE(inventory.result);
    EXPECT_TRUE(inventory.result->items.empty());
    EXPECT_EQ(inventory.result->virtualCurrency.at("BTC"), 100);

    struct Refused {
        std::string function;
        ordered args;
        int status;
        std::string error;
    };
    // These fail as calls, with an HTTP status and the error handler, whereas the refused
    // withdrawal above came back as a normal result with success false.
    const Refused refused[] = {
        {"noSuchFunction", nullptr, 404, "unknown_function"},
        {"UpdateBalance",
         {{"amount", "lots"}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}},
         400,
         "invalid_argument"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.function);
        FunctionRequest request{c.function, c.args, false};
        auto o = Await<FunctionResult>(
            [&](auto ok, auto err) { backend->ExecuteFunction(owner, request, ok, err); });
        ASSERT_TRUE(o.error);
        EXPECT_EQ(o.error->httpStatus, c.status);
        EXPECT_EQ(o.error->error, c.error);
    }
}

TEST_P(BackendClientTest, ChangesCarryAKeyAndTheEventFlagReachesTheServer) {
    const std::string me = Login("device-keys").playerId;
    struct Step {
        std::string function;
        ordered args;
        bool recordEvent;
        int64_t keptAnswers, events;  // rows for the player after the call
    };
    // The counts add up from step to step. Functions that change something leave a kept answer,
    // reads leave none, and the event flag adds an event to either kind. The last two steps send
    // the same arguments, yet the kept answers go from 2 to 3, so the second call is not taken for
    // a repeat of the first.
    const Step steps[] = {
        {"UpdateBalance", {{"amount", 1}, {"type", "Add Zelnar"}, {"symbol", "ZLR"}}, false, 1, 0},
        {"GetBalance", {{"symbol", "ZLR"}}, false, 1, 0},
        {"getPoints", nullptr, true, 1, 1},
        {"isEnrolledInTournament", nullptr, false, 1, 1},
        {"UpdateHighScore", {{"amount", 250}}, false, 2, 1},
        {"UpdateHighScore", {{"amount", 250}}, true, 3, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.function);
        Function(s.function, s.args, s.recordEvent);
        EXPECT_EQ(Rows("idempotent_answers", me), s.keptAnswers);
        EXPECT_EQ(Rows("events", me), s.events);
    }
    Score("PlayerScore", 10);
    // Three kept answers from the functions plus one for the statistics.
    EXPECT_EQ(Rows("idempotent_answers", me), 4) << "a statistics update changes scores";
}

TEST_P(BackendClientTest, TheTicketOfALoginIsKeptWhenItsAskerIsGone) {
    auto asker = std::make_unique<Object>();
    int calls = 0;
    backend->LoginWithCustomId(
        *asker, {"device-gone", true, {}}, [&](const LoginResult&) { ++calls; },
        [&](const BackendError&) { ++calls; });
    // No frame has run since the call was sent, so the asker is gone before its answer can be
    // handed over.
    asker.reset();
    // Waits on the requests in flight, because neither handler will run to tell that the call is
    // over.
    ASSERT_TRUE(StepUntil([&] { return http->inFlight() == 0; }));
    EXPECT_EQ(calls, 0);
    // The client stores the ticket itself, whether or not anyone is left to hear of the login.
    EXPECT_TRUE(backend->loggedIn());
    auto info =
        Await<AccountInfo>([&](auto ok, auto err) { backend->GetAccountInfo(owner, ok, err); });
    EXPECT_TRUE(info.result) << "the session goes on";
}

TEST_P(BackendClientTest, TheSessionTicketNeverReachesTheLog) {
    // Starts before the login, so the lines about the answer that brings the ticket are searched
    // as well.
    LogCapture log;
    Login("device-log", true);
    SetName("Logkeeper");
    Function("UpdateBalance", {{"amount", 1}, {"type", "Add Zelnar"}, {"symbol", "ZLR"}});
    Function("withdraw", {{"amount", 5}});
    // A failing call belongs in the mix, since errors are logged too.
    Await<FunctionResult>([&](auto ok, auto err) {
        backend->ExecuteFunction(owner, {"noSuchFunction", nullptr, false}, ok, err);
    });
    Await<LeaderboardResult>([&](auto ok, auto err) {
        backend->GetLeaderboardAroundPlayer(owner, {"PlayerScore", 1}, ok, err);
    });
    std::string ticket;
    // The login goes out before there is a ticket, so requests without the header are passed over.
    // The first seven characters of the header's value are cut off and the rest is taken as the
    // ticket.
    for (const HttpRequest& r : tap->sent)
        if (auto auth = r.Header("Authorization"); !auth.empty()) ticket = auth.substr(7);
    // An empty ticket would be found at the start of any line, so its length is checked before the
    // search.
    ASSERT_GE(ticket.size(), 32u) << "the calls after login carried the ticket";
    // Shows that the HTTP lines were really captured; otherwise the search below would prove
    // nothing. The refused withdrawal is a 200, as its refusal is inside the record.
    EXPECT_TRUE(log.Contains("http: POST /v1/functions/withdraw 200"));
    for (const auto& line : log.Lines())
        EXPECT_EQ(line.text.find(ticket), std::string::npos) << line.text;
}

INSTANTIATE_TEST_SUITE_P(Routes, BackendClientTest,
                         ::testing::Values(Route::Http, Route::InProcess), [](const auto& info) {
                             return info.param == Route::Http ? "Http" : "InProcess";
                         });

// ---- In process: answers a fixed number of frames later --------------------------------------

// Sends one request in the Update of a chosen frame and notes the frame its answer came in.
class FrameAsker : public Component {
    HR_COMPONENT(FrameAsker)
public:
    uint64_t sendAt = 0, sentIn = 0, answeredIn = 0;
    void Update() override {
        // Frames are matched exactly, so the request goes out once, and only if sendAt is still
        // ahead when it is set.
        if (engine().time().frameCount != sendAt) return;
        sentIn = sendAt;
        // Both handlers note the frame, since the test is about when the answer comes and not what
        // it says.
        BackendClient::Of(engine())->ExecuteFunction(
            *this, {"getZelnar", nullptr, false},
            [this](const FunctionResult&) { answeredIn = engine().time().frameCount; },
            [this](const BackendError&) { answeredIn = engine().time().frameCount; });
    }
};

TEST(InProcessTransportTest, AnswersComeAFixedNumberOfFramesAfterTheFrameTheyWereSentIn) {
    hrtest::TestServer server;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    // A delay of 0 means the answer comes in the very frame of the request.
    for (int delay : {0, 1, 2, 5}) {
        SCOPED_TRACE(delay);
        BackendHarness h;
        h.Install(std::make_unique<InProcessTransport>(
                      server.server(), base, [&h] { return h.engine.time().frameCount; }, delay),
                  base);
        h.Login("device-frames");
        auto* asker = h.engine.CreateObject("asker")->AddComponent<FrameAsker>();
        // Three frames ahead, so the request is sent from within an Update. The longest delay then
        // ends 3 + 5 = 8 frames on, well inside the 12 that are run.
        asker->sendAt = h.engine.time().frameCount + 3;
        for (int i = 0; i < 12; ++i) h.engine.Step(1.0 / 60);
        // If nothing had been sent, both fields would be 0 and the check below would hold for a
        // delay of 0.
        ASSERT_NE(asker->sentIn, 0u);
        EXPECT_EQ(asker->answeredIn, asker->sentIn + uint64_t(delay));
    }
}

TEST(InProcessTransportTest, AddressesOutsideTheBackendAreUnreachable) {
    hrtest::TestServer server;
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    BackendHarness h;
    h.Install(std::make_unique<InProcessTransport>(
                  server.server(), base, [&h] { return h.engine.time().frameCount; }, 1),
              base);
    struct Case {
        std::string url;
        int status;
    };
    // A 401 is a real answer and shows that the request reached the server. Status 0 means that it
    // was never let through.
    const Case cases[] = {
        {base + "/api/ip", 200},
        {base + "/v1/account", 401},
        {base + "0/api/ip", 0},  // another port that starts with the same digits
        {"http://example.com/api/ip", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        HttpResponse got;
        int calls = 0;
        HttpRequest r;
        r.url = c.url;
        h.http->Send(h.owner, r, [&](const HttpResponse& a) { got = a, ++calls; });
        // The transport's delay is one frame, so two steps are enough for the answer.
        h.engine.Step(1.0 / 60);
        h.engine.Step(1.0 / 60);
        ASSERT_EQ(calls, 1);
        EXPECT_EQ(got.status, c.status);
        // The failure tells only whether an answer came: a 401 has none, and status 0 goes with
        // Unreachable.
        EXPECT_EQ(got.failure, c.status ? HttpFailure::None : HttpFailure::Unreachable);
    }
}

// ---- Answers that are not what they should be ------------------------------------------------

TEST(BackendAnswerTest, AnswersThatAreNotJsonRecordsEndTheirHandlerWithALogLine) {
    // One bad answer per path: a page instead of JSON, JSON whose result is text, and a record
    // with a key missing and one too many. Any other path gets a gateway's error page.
    hrtest::FakeHttp fake([](hrtest::FakeHttp&, const hrtest::FakeRequest& req,
                             hrtest::FakeResponse& res) {
        if (req.path == "/v1/account") {
            res.SetContent("<html>teapot</html>", "text/html");
        } else if (req.path == "/v1/functions/createUser") {
            res.SetContent(R"({"result": "ready", "logs": []})", "application/json");
        } else if (req.path == "/v1/functions/hasDayPassed") {
            res.SetContent(R"({"result": {"success": true, "extra": [1, 2]}})", "application/json");
        } else {
            res.status = 502;
            res.SetContent("<html>bad gateway</html>", "text/html");
        }
    });
    BackendHarness h;
    // There is no login here, as the fake answers without looking for a ticket.
    h.Install(std::make_unique<CurlTransport>(), fake.Url(""));
    LogCapture log;

    auto account = h.Await<AccountInfo>(
        [&](auto ok, auto err) { h.backend->GetAccountInfo(h.owner, ok, err); });
    ASSERT_TRUE(account.error);
    // A body that can't be read turns the call into an error, even though the server reported
    // none.
    EXPECT_EQ(account.error->error, "invalid_answer");
    EXPECT_TRUE(
        log.Contains(LogLevel::Warning, "backend: the answer to GET /v1/account is not JSON"));

    ResponseData record;
    // This call does succeed, since its body is valid JSON. It is ReadResult that turns the text
    // down, because it can fill a record only from a JSON object.
    EXPECT_FALSE(ReadResult(h.Function("createUser"), record));
    EXPECT_TRUE(log.Contains(
        LogLevel::Error, "backend: the result of \"createUser\" is not a JSON record but string"));
    EXPECT_FALSE(log.Contains("ready")) << "what came is not logged";

    ResponseData partial;
    // Set beforehand to show that a key absent from the answer leaves its field alone. The unknown
    // key "extra" is passed over.
    partial.data = "untouched";
    ASSERT_TRUE(ReadResult(h.Function("hasDayPassed"), partial));
    EXPECT_TRUE(partial.success);
    EXPECT_EQ(partial.type, "") << "a missing key keeps the default";
    EXPECT_EQ(partial.data, "untouched");

    auto gateway = h.Await<FunctionResult>([&](auto ok, auto err) {
        h.backend->ExecuteFunction(h.owner, {"GetBalance", {{"symbol", "BTC"}}, false}, ok, err);
    });
    ASSERT_TRUE(gateway.error);
    EXPECT_EQ(gateway.error->httpStatus, 502);
    // The error page carries no error name to read, so one is formed from the status.
    EXPECT_EQ(gateway.error->error, "http_502");
}

TEST(BackendAnswerTest, WithTheBackendDownEveryCallEndsInItsErrorHandler) {
    hrtest::FakeHttp silent(
        [](hrtest::FakeHttp& self, const hrtest::FakeRequest&, hrtest::FakeResponse& res) {
            // Far longer than the client's timeout of 300 ms, so the client is the one to give up.
            self.Hold(20s);
            res.SetContent("{}", "application/json");
        });
    struct Case {
        std::string what, base;
        std::string error;
    };
    const Case cases[] = {
        {"nobody listening", "http://127.0.0.1:" + std::to_string(hrtest::UnusedPort()),
         "unreachable"},
        {"no answer in time", silent.Url(""), "timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpSettings settings;
        // Short, so that the three calls in turn time out quickly and well before StepUntil's
        // bound of 30 s.
        settings.totalTimeout = 300ms;
        BackendHarness h;
        h.Install(std::make_unique<CurlTransport>(settings), c.base);
        // The calls have different result types, so each is wrapped in a function of one shape
        // that counts either handler and keeps the error. That lets one loop run them all.
        std::vector<std::function<void(BackendHarness&, int&, BackendError&)>> calls{
            [](BackendHarness& h, int& n, BackendError& e) {
                h.backend->LoginWithCustomId(
                    h.owner, {"device-down", true, {true}}, [&](const LoginResult&) { ++n; },
                    [&](const BackendError& got) { e = got, ++n; });
            },
            [](BackendHarness& h, int& n, BackendError& e) {
                h.backend->UpdateStatistics(
                    h.owner, {{"PlayerScore", 1}}, [&](const StatisticsResult&) { ++n; },
                    [&](const BackendError& got) { e = got, ++n; });
            },
            [](BackendHarness& h, int& n, BackendError& e) {
                h.backend->ExecuteFunction(
                    h.owner, {"UpdateHighScore", {{"amount", 250}}, false},
                    [&](const FunctionResult&) { ++n; },
                    [&](const BackendError& got) { e = got, ++n; });
            },
        };
        for (auto& call : calls) {
            // The handlers hold references to these two locals, so the loop waits for the answer
            // before they go out of scope.
            int n = 0;
            BackendError e;
            call(h, n, e);
            ASSERT_TRUE(h.StepUntil([&] { return n > 0; }));
            EXPECT_EQ(n, 1);
            // No status came back, so 0; the reason is told by the error's name.
            EXPECT_EQ(e.httpStatus, 0);
            EXPECT_EQ(e.error, c.error);
            EXPECT_NE(e.Report().find("did not answer"), std::string::npos) << e.Report();
        }
        // A login that failed must not leave the client believing that it has a session.
        EXPECT_FALSE(h.backend->loggedIn());
    }
}

TEST(BackendAnswerTest, RecordFieldsTakeOnlyValuesOfTheirKind) {
    struct Case {
        std::string json;
        std::string type;
        bool success;
        std::string data;
    };
    // A text field also takes a number, written out as text: 100 becomes "100" and 12.5 becomes
    // "12.5". Nothing else is converted: "yes" doesn't make success true, and an object or null
    // leaves the default. An empty object is still a record.
    const Case cases[] = {
        {R"({"type": "withdraw", "success": true, "data": "sent"})", "withdraw", true, "sent"},
        {R"({"data": 100})", "", false, "100"},
        {R"({"data": 12.5, "success": "yes"})", "", false, "12.5"},
        {R"({"data": {"email": "a@b"}, "type": null})", "", false, ""},
        {R"({})", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        ResponseData r;
        ASSERT_TRUE(ReadJson(nlohmann::json::parse(c.json), r));
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.data, c.data);
    }
    ResponseGetZelnar z;
    // The other way round nothing is converted: "150" is text, so the number stays at 0, but
    // reading the record still succeeds.
    EXPECT_TRUE(ReadJson(nlohmann::json::parse(R"({"data": "150"})"), z));
    EXPECT_EQ(z.data, 0) << "a number in text is not a number";
    EXPECT_TRUE(ReadJson(nlohmann::json::parse(R"({"data": 1500})"), z));
    EXPECT_EQ(z.data, 1500);
    // An array is no record, so reading fails as a whole instead of leaving defaults.
    EXPECT_FALSE(ReadJson(nlohmann::json::parse("[1]"), z));
}

}  // namespace
