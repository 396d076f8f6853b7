// Requests per second of a read ("GetBalance") and a write ("UpdateBalance") with 16 concurrent
// keep-alive clients, and leaderboard reads over 100 000 players.
//   build-server/bin/server_bench                       all cores
//   taskset -c 0,1 build-server/bin/server_bench        two cores, clients included
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "hoserush/server/server.hpp"
#include "economy/leaderboard.hpp"
#include "store/store.hpp"
#include "timeutil.hpp"

namespace {

using hoserush::server::HttpRequest;
using hoserush::server::Server;
using hoserush::server::Settings;
using Json = nlohmann::json;

// Both the thread count of the rate benchmarks and the number of sessions, so each thread plays
// its own player.
constexpr int kClients = 16;
constexpr int kBoardPlayers = 100000;
// A client here calls far faster than any player; the limiter stays on the path, never refusing.
const hoserush::server::RateLimit kBenchCallLimit{1'000'000, std::chrono::seconds(1), 1'000'000};

using hrbench::BenchDir;

struct Session {
    std::string player_id;
    std::string ticket;
};

// Logs in through Handle, without a socket. With create_account set, the first login under a
// custom id makes the player and later ones find the same player again; BoardServer relies on this
// to get tickets for the players it has seeded.
Session Login(Server& server, const std::string& custom_id) {
    auto r = server.Handle({"POST",
                            "/v1/login/custom-id",
                            {},
                            Json{{"custom_id", custom_id}, {"create_account", true}}.dump()});
    Json body = Json::parse(r.body);
    return {body["player_id"], body["session_ticket"]};
}

// One server for the request-rate benchmarks, with a credit rule that has no daily cap.
// With HOSERUSH_BENCH_SERVER=host:port the rate benchmarks load that server instead (start it
// with --credit-rule "Bench Credit=BTC:1:0:0"), so that server and clients can sit on separate
// cores.
struct RateServer {
    std::filesystem::path dir = BenchDir("rate");
    // Null when an external server is under load; InProcessLoop and the destructor both test for
    // that.
    std::unique_ptr<Server> server;
    std::vector<Session> sessions;
    std::string host = "127.0.0.1";
    int port = 0;
    RateServer() {
        if (const char* external = std::getenv("HOSERUSH_BENCH_SERVER")) {
            std::string target = external;
            // Splits at the last colon: "localhost:8080" gives host "localhost" and port 8080.
            // Without a colon, rfind + 1 wraps to 0 and stoi gets the whole text, which throws
            // unless it starts with a number.
            host = target.substr(0, target.rfind(':'));
            port = std::stoi(target.substr(target.rfind(':') + 1));
            hrbench::KeepAliveConnection client(host, port);
            for (int i = 0; i < kClients; ++i) {
                auto r = client.Post(
                    "/v1/login/custom-id", "",
                    Json{{"custom_id", "rate-" + std::to_string(i)}, {"create_account", true}}
                        .dump());
                if (r.status != 200) throw std::runtime_error("cannot log in at " + target);
                Json body = Json::parse(r.body);
                sessions.push_back({body["player_id"], body["session_ticket"]});
            }
            // Leaves server null, which marks the external mode. The sessions made above are real
            // logins on that server, so CallLoop works the same in either mode.
            return;
        }
        Settings s;
        // Port 0 lets the system pick a free port, so the real one can only be read back after
        // Start.
        s.listen = "127.0.0.1:0";
        s.db_path = (dir / "bench.db").string();
        s.http_threads = 2 * kClients;
        s.economy.balance_rules["Bench Credit"] = {"BTC", 1, 0, 0};
        s.limits.calls_per_player = kBenchCallLimit;
        s.log = [](const std::string&) {};
        server = std::make_unique<Server>(std::move(s));
        server->Start();
        port = server->Port();
        for (int i = 0; i < kClients; ++i)
            sessions.push_back(Login(*server, "rate-" + std::to_string(i)));
    }
    ~RateServer() {
        // The server has to stop before its folder goes, because its database file lives there.
        if (server) server->Stop();
        std::filesystem::remove_all(dir);
    }
};

// Built on the first call and shared by all the rate benchmarks. Threads that arrive together wait
// until the one building it is done, so every caller sees the full list of sessions. A filter that
// picks none of these benchmarks never starts the server.
RateServer& Rates() {
    static RateServer instance;
    return instance;
}

// Runs once in each benchmark thread. The connection, path and body are made before the loop,
// where the timer is not yet running, so an iteration is one request and the check of its answer.
void CallLoop(benchmark::State& state, const std::string& function, const std::string& args) {
    RateServer& rates = Rates();
    const Session& session =
        rates.sessions[static_cast<std::size_t>(state.thread_index()) % rates.sessions.size()];
    hrbench::KeepAliveConnection client(rates.host, rates.port);
    const std::string path = "/v1/functions/" + function;
    const std::string body = R"({"args": )" + args + "}";
    for (auto _ : state) {
        auto r = client.Post(path, session.ticket, body);
        // A 200 alone does not pass: the body must also report success. The text is matched
        // without a space after the colon, so this depends on the server writing compact JSON.
        if (r.status != 200 || r.body.find("\"success\":true") == std::string::npos) {
            state.SkipWithError("a call failed");
            break;
        }
    }
    // The library adds up the items of all threads, so the reported rate is that of all clients
    // together.
    state.SetItemsProcessed(state.iterations());
}

void BM_GetBalance(benchmark::State& state) {
    CallLoop(state, "GetBalance", R"({"symbol": "BTC"})");
}
// Real time is what counts here: the CPU time of a client thread leaves out its wait for the
// server and would make the rate look too high.
BENCHMARK(BM_GetBalance)->Threads(kClients)->UseRealTime()->MinTime(3.0);

void BM_UpdateBalance(benchmark::State& state) {
    CallLoop(state, "UpdateBalance", R"({"amount": 1, "type": "Bench Credit", "symbol": "BTC"})");
}
BENCHMARK(BM_UpdateBalance)->Threads(kClients)->UseRealTime()->MinTime(3.0);

// The same calls routed in-process, without sockets: what the functions and the store cost.
void InProcessLoop(benchmark::State& state, const std::string& function, const std::string& args) {
    RateServer& rates = Rates();
    // An external server cannot be reached through Handle, so these benchmarks are skipped, not
    // measured over HTTP.
    if (!rates.server) {
        state.SkipWithError("in-process benchmarks need the built-in server");
        return;
    }
    const Session& session =
        rates.sessions[static_cast<std::size_t>(state.thread_index()) % rates.sessions.size()];
    // One request object serves every iteration, so the cost of building it is not measured.
    HttpRequest request{"POST",
                        "/v1/functions/" + function,
                        {{"Authorization", "Bearer " + session.ticket}},
                        R"({"args": )" + args + "}"};
    for (auto _ : state) {
        auto r = rates.server->Handle(request);
        if (r.status != 200) {
            state.SkipWithError("a call failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GetBalanceInProcess(benchmark::State& state) {
    InProcessLoop(state, "GetBalance", R"({"symbol": "BTC"})");
}
BENCHMARK(BM_GetBalanceInProcess)->Threads(kClients)->UseRealTime()->MinTime(2.0);

void BM_UpdateBalanceInProcess(benchmark::State& state) {
    InProcessLoop(state, "UpdateBalance",
                  R"({"amount": 1, "type": "Bench Credit", "symbol": "BTC"})");
}
BENCHMARK(BM_UpdateBalanceInProcess)->Threads(kClients)->UseRealTime()->MinTime(2.0);

// 100 000 players on this week's "PlayerScore", written straight into the store.
struct BoardServer {
    std::filesystem::path dir = BenchDir("board");
    std::unique_ptr<Server> server;
    Session top, middle, bottom;
    // Start of the week the scores are stored under. BM_LeaderboardRebuild uses the same value, so
    // that it changes and reads this very board.
    std::int64_t week = 0;
    BoardServer() {
        const std::string db = (dir / "board.db").string();
        week = hoserush::server::PeriodStart(hoserush::server::Period::Week,
                                             std::chrono::system_clock::now());
        {
            // The inner scope closes this store before the server opens the same file. All rows go
            // through a single Write call instead of one for each player.
            auto store = hoserush::server::OpenSqliteStore({db, 1, "normal"});
            store->Write([&](hoserush::server::Tx& tx) {
                // 7919 and 50 000 share no factor, so each score occurs exactly twice, at players
                // i and i + 50 000: players 7 and 50 007 both get 55 433 % 50 000 + 1 = 5434.
                for (int i = 0; i < kBoardPlayers; ++i) {
                    const std::string n = std::to_string(i);
                    // Ids run from "B1000000" to "B1099999", all of one length. FindByRank undoes
                    // this mapping, so the prefix and the offset must change in both places.
                    const std::string id = std::string("B").append(std::to_string(1000000 + i));
                    tx.InsertPlayer(
                        {id, std::string("board-").append(n), std::nullopt, std::nullopt, 0});
                    // Every third player gets a display name, so the board mixes named and unnamed
                    // entries.
                    if (i % 3 == 0)
                        tx.SetDisplayName(id, std::string("Player").append(n),
                                          std::string("player").append(n));
                    // Scores from 1 to 50 000 spread over the players, so ties are common.
                    tx.RaiseStatistic(id, "PlayerScore", week,
                                      (static_cast<std::int64_t>(i) * 7919) % 50000 + 1, 0);
                }
            });
        }
        Settings s;
        s.listen = "127.0.0.1:0";
        s.db_path = db;
        s.limits.calls_per_player = kBenchCallLimit;
        s.log = [](const std::string&) {};
        server = std::make_unique<Server>(std::move(s));
        server->Start();
        // The logins below reach existing board players by their custom ids.
        top = Login(*server, "board-" + std::to_string(FindByRank(0)));
        // Ranks count from 0, so the middle is 50 000 and the last is 99 999.
        middle = Login(*server, "board-" + std::to_string(FindByRank(kBoardPlayers / 2)));
        bottom = Login(*server, "board-" + std::to_string(FindByRank(kBoardPlayers - 1)));
    }
    // Reads the single entry at a rank and turns its player id back into the seeding index:
    // "B1000042" loses its "B", and 1000042 - 1000000 = 42 belongs to custom id "board-42". It
    // needs the server running, and logs in as "probe" on each call to get a ticket.
    int FindByRank(int rank) {
        auto r = server->Handle(
            {"GET",
             "/v1/leaderboards/PlayerScore?start=" + std::to_string(rank) + "&count=1",
             {{"Authorization", "Bearer " + Login(*server, "probe").ticket}},
             ""});
        std::string id = Json::parse(r.body)["entries"][0]["player_id"];
        return std::stoi(id.substr(1)) - 1000000;
    }
    ~BoardServer() {
        server->Stop();
        std::filesystem::remove_all(dir);
    }
};

// The first call seeds the whole board, which takes far longer than a read, so the benchmarks call
// this before their timed loop.
BoardServer& Board() {
    static BoardServer instance;
    return instance;
}

HttpRequest Get(const std::string& target, const Session& s) {
    return {"GET", target, {{"Authorization", "Bearer " + s.ticket}}, ""};
}

// Called once after the loop with the last body, so that parsing the JSON stays out of the
// measured time.
void CheckEntries(benchmark::State& state, const std::string& body, std::size_t expected) {
    if (Json::parse(body)["entries"].size() != expected)
        state.SkipWithError("wrong number of entries");
}

void BM_LeaderboardTop50(benchmark::State& state) {
    BoardServer& board = Board();
    auto request = Get("/v1/leaderboards/PlayerScore?start=0&count=50", board.middle);
    std::string body;
    for (auto _ : state) benchmark::DoNotOptimize(body = board.server->Handle(request).body);
    CheckEntries(state, body, 50);
}
BENCHMARK(BM_LeaderboardTop50)->Unit(benchmark::kMicrosecond);

// Arg: 0 the first player, 1 the middle one, 2 the last one.
void BM_LeaderboardAroundMe(benchmark::State& state) {
    BoardServer& board = Board();
    // Which player asks decides where in the board the server has to look, so the three args show
    // whether the cost depends on rank.
    const Session& who = state.range(0) == 0   ? board.top
                         : state.range(0) == 1 ? board.middle
                                               : board.bottom;
    auto request = Get("/v1/leaderboards/PlayerScore/around-me?count=1", who);
    std::string body;
    for (auto _ : state) benchmark::DoNotOptimize(body = board.server->Handle(request).body);
    CheckEntries(state, body, 1);
}
BENCHMARK(BM_LeaderboardAroundMe)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The same two reads through a socket, one keep-alive client.
void BM_LeaderboardOverHttp(benchmark::State& state) {
    BoardServer& board = Board();
    hrbench::KeepAliveConnection client("127.0.0.1", board.server->Port());
    // Arg 0 reads the top 50, arg 1 the surroundings of the last player, as both are sent with the
    // bottom ticket.
    const std::string path = state.range(0) == 0 ? "/v1/leaderboards/PlayerScore?start=0&count=50"
                                                 : "/v1/leaderboards/PlayerScore/around-me?count=1";
    for (auto _ : state) {
        auto r = client.Get(path, board.bottom.ticket);
        if (r.status != 200) {
            state.SkipWithError("a read failed");
            break;
        }
    }
}
BENCHMARK(BM_LeaderboardOverHttp)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What a read costs when another instance changed the board: the rank index is rebuilt.
void BM_LeaderboardRebuild(benchmark::State& state) {
    BoardServer& board = Board();
    auto store =
        hoserush::server::OpenSqliteStore({board.server->EffectiveSettings().db_path, 1, "normal"});
    // Works straight on a second store over the board's file, so the timed call carries no HTTP,
    // routing or login cost.
    hoserush::server::Leaderboards cold(*store);
    std::int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A change through another instance's store moves the board's version on.
        store->Write([&](hoserush::server::Tx& tx) {
            // Each pass writes a higher score than the last, 60001, then 60002 and so on, so every
            // pass really changes the board. These lie above all seeded scores, so this player
            // moves to the top for whatever runs afterwards.
            tx.RaiseStatistic("B1000000", "PlayerScore", board.week, 60000 + ++n, 0);
        });
        state.ResumeTiming();
        // Asks about a player other than the one just raised; this call alone is on the clock.
        benchmark::DoNotOptimize(cold.AroundPlayer("PlayerScore", board.week, "B1000001", 1));
    }
}
BENCHMARK(BM_LeaderboardRebuild)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
