// Leaderboard reads on a board of 1 000 000 players: the top 50 and around-me, in-process and
// over HTTP with 16 keep-alive clients, alone and while a storm of score writes moves players up.
//   build/bin/board_bench
//   HOSERUSH_BENCH_SERVER_CPUS=0,1 build/bin/board_bench   server on cores 0 and 1, clients
//   elsewhere HOSERUSH_BENCH_BOARD_DB=/var/tmp/board.db ...          keep the filled board for the
//   next run HOSERUSH_BENCH_BOARD_PLAYERS=100000 ...                a smaller board
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "hoserush/server/server.hpp"
#include "economy/leaderboard.hpp"
#include "store/store.hpp"
#include "timeutil.hpp"

namespace {

namespace hs = hoserush::server;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Used as the HTTP thread count, the number of loop connections and the number of readers, so each
// client gets its own reader. It has to stay above 1, because the reader ranks are divided by
// kClients - 1.
constexpr int kClients = 16;
constexpr int kStormClients = 4;
// A multiple of kStormClients, which keeps the clients' shares of the players apart when their
// indexes wrap round in ScoreStorm.
constexpr int kStormPlayers = 512;
constexpr int kFillBatch = 50000;
// The counts in these two paths go with the 50 and 1 that CheckEntries expects, so change them
// together.
const char* const kTop50 = "/v1/leaderboards/PlayerScore?start=0&count=50";
const char* const kAroundMe = "/v1/leaderboards/PlayerScore/around-me?count=1";

int BoardPlayers() {
    const char* n = std::getenv("HOSERUSH_BENCH_BOARD_PLAYERS");
    // Text that is not a number reads as 0 and becomes 100, which still leaves enough players to
    // fill a top 50.
    return n ? std::max(100, std::atoi(n)) : 1000000;
}

// Pads to seven digits, so Padded("B", 42) gives "B0000042". BigBoard relies on this shape when it
// turns a player id back into its number.
std::string Padded(const char* prefix, int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%07d", prefix, i);
    return buf;
}
std::string PlayerId(int i) {
    return Padded("B", i);
}
std::string CustomId(int i) {
    return Padded("board-", i);
}
// About two players per value, so ties are common.
std::int64_t Score(int i) {
    // 7919 shares no factor with 500000, so any 500000 consecutive players take each value from 1
    // to 500000 once: Score(0) is 1, Score(1) is 7920, and Score(500000) is 1 again. The product
    // passes 32 bits on a full board, hence the cast before the multiplication.
    return static_cast<std::int64_t>(i) * 7919 % 500000 + 1;
}

struct Session {
    std::string player_id;
    std::string ticket;
    // The last score known for this player. The storm adds its next step to it; for readers it
    // stays 0.
    std::int64_t value = 0;
};

std::int64_t CurrentWeek() {
    return hs::PeriodStart(hs::Period::Week, std::chrono::system_clock::now());
}

// Straight through the store, 50 000 players to a transaction: id, custom id, a display name
// for two players in three, and this week's score.
void Fill(const std::string& db, int players, std::int64_t week) {
    auto store = hs::OpenSqliteStore({db, 1, "normal"});
    for (int from = 0; from < players; from += kFillBatch) {
        // The last batch may be short: 120000 players go in as 50000, 50000 and 20000.
        int to = std::min(players, from + kFillBatch);
        store->Write([&](hs::Tx& tx) {
            for (int i = from; i < to; ++i) {
                std::string id = PlayerId(i);
                tx.InsertPlayer({id, CustomId(i), std::nullopt, std::nullopt, 0});
                if (i % 3 != 2) tx.SetDisplayName(id, Padded("Player", i), Padded("player", i));
                tx.RaiseStatistic(id, "PlayerScore", week, Score(i), 0);
            }
        });
    }
}

// Tells whether a kept database fits this run. The last player must have a score for this very
// week, and the id just past the end must not exist, so a board from another week, a smaller one
// or a larger one is filled again. Fill commits in id order, so the last player's score also shows
// that the earlier batches went in.
bool Filled(const std::string& db, int players, std::int64_t week) {
    if (!std::filesystem::exists(db)) return false;
    auto store = hs::OpenSqliteStore({db, 1, "normal"});
    bool filled = false;
    store->Read([&](hs::Tx& tx) {
        filled = tx.StatisticValue(PlayerId(players - 1), "PlayerScore", week) &&
                 !tx.FindPlayer(PlayerId(players));
    });
    return filled;
}

// Owns the database, the running server and the logged-in sessions that the benchmarks share. The
// constructor does the slow work in a fixed order: fill or reuse the file, start the server, time
// the first read, then log in readers and storm players.
class BigBoard {
public:
    BigBoard() {
        if (const char* keep = std::getenv("HOSERUSH_BENCH_BOARD_DB")) {
            // dir_ stays empty on this path, and the destructor takes that as the sign to leave
            // the kept file alone.
            db_ = keep;
        } else {
            dir_ = hrbench::BenchDir("board1m");
            db_ = (dir_ / "board.db").string();
        }
        week_ = CurrentWeek();
        if (!Filled(db_, players_, week_)) {
            std::filesystem::remove(db_);
            auto start = Clock::now();
            Fill(db_, players_, week_);
            std::fprintf(stderr, "filled %d players in %.1f s\n", players_,
                         std::chrono::duration<double>(Clock::now() - start).count());
        }
        hs::Settings s;
        // Port 0 lets the system choose a free port; clients ask server().Port() for the real one.
        s.listen = "127.0.0.1:0";
        s.db_path = db_;
        s.log = [](const std::string&) {};
        // A few sessions read as fast as they can; the limiter stays on the path.
        s.limits.calls_per_player = {1'000'000, std::chrono::seconds(1), 1'000'000};
        // The server's threads start on its cores and stay there.
        hrbench::CorePlan::Get().EnterServer();
        server_ = std::make_unique<hs::Server>(std::move(s));
        server_->Start();
        // The login comes before the memory and time are taken, so the figures below cover the
        // first board read and not the creation of this account.
        Session probe = Login("probe");
        double rss = hrbench::ResidentMegabytes();
        auto start = Clock::now();
        Answer(kTop50, probe);
        std::fprintf(stderr, "first read (full load of the board) %.0f ms, +%.0f MB resident\n",
                     std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                     hrbench::ResidentMegabytes() - rss);
        // Readers spread from the first place to the last.
        for (int k = 0; k < kClients; ++k) {
            // Integer steps from rank 0 to the last: with 1000000 players, k = 1 gives 66666 and k
            // = 15 gives 999999.
            std::int64_t rank = static_cast<std::int64_t>(players_ - 1) * k / (kClients - 1);
            Json top = Answer(
                "/v1/leaderboards/PlayerScore?start=" + std::to_string(rank) + "&count=1", probe);
            std::string id = top["entries"][0]["player_id"];
            // Drops the "B" and reads the rest as a decimal number, which leads from the player id
            // to the custom id that Fill stored with it.
            readers_.push_back(Login(CustomId(std::stoi(id.substr(1)))));
        }
        // The fixed seed picks the same players on each run with the same board size. A player can
        // be drawn twice and then has two sessions.
        std::mt19937 rng(11);
        for (int k = 0; k < kStormPlayers; ++k) {
            int i = static_cast<int>(rng() % static_cast<unsigned>(players_));
            storm_.push_back(Login(CustomId(i)));
            // Starts from the score Fill gave this player, so that the first storm write asks for
            // more than that.
            storm_.back().value = Score(i);
        }
        // The server's threads are running by now, so the calling thread can go back to the client
        // side before anything is measured.
        hrbench::CorePlan::Get().EnterClients();
    }
    ~BigBoard() {
        // The server stops before its database directory is removed.
        server_->Stop();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    hs::Server& server() { return *server_; }
    const std::string& db() const { return db_; }
    std::int64_t week() const { return week_; }
    const std::vector<Session>& readers() const { return readers_; }
    std::vector<Session>& storm() { return storm_; }

    // Builds a request for Server::Handle directly, so the in-process reads carry the same bearer
    // ticket as HTTP ones but cross no socket.
    static hs::HttpRequest Get(const std::string& target, const Session& s) {
        return {"GET", target, {{"Authorization", "Bearer " + s.ticket}}, ""};
    }
    Json Answer(const std::string& target, const Session& s) {
        return Json::parse(server_->Handle(Get(target, s)).body);
    }

private:
    Session Login(const std::string& custom_id) {
        auto r = server_->Handle({"POST",
                                  "/v1/login/custom-id",
                                  {},
                                  Json{{"custom_id", custom_id}, {"create_account", true}}.dump()});
        Json body = Json::parse(r.body);
        return {body["player_id"], body["session_ticket"], 0};
    }

    std::filesystem::path dir_;
    std::string db_;
    int players_ = BoardPlayers();
    std::int64_t week_ = 0;
    std::unique_ptr<hs::Server> server_;
    std::vector<Session> readers_;
    std::vector<Session> storm_;
};

BigBoard& Board() {
    // Built on the first call, and other threads calling meanwhile wait for it. The benchmarks
    // call this before their timed loops, so the fill and the logins are not counted.
    static BigBoard board;
    return board;
}

// Score writes from kStormClients clients, each raising its own share of the storm's players
// by a random step.
std::unique_ptr<hrbench::Storm> ScoreStorm(int port, std::vector<Session>& players) {
    // The callback outlives this function, so it shares ownership of the generators and positions.
    // It holds the players by reference, so they must outlive the storm. Each client uses only its
    // own slot t in both vectors.
    auto rngs = std::make_shared<std::vector<std::mt19937>>();
    for (int t = 0; t < kStormClients; ++t) rngs->emplace_back(static_cast<unsigned>(t));
    auto next = std::make_shared<std::vector<std::size_t>>();
    for (int t = 0; t < kStormClients; ++t) next->push_back(static_cast<std::size_t>(t));
    return std::make_unique<hrbench::Storm>(
        port, kStormClients, [&players, rngs, next](hrbench::KeepAliveConnection& client, int t) {
            auto& k = (*next)[static_cast<std::size_t>(t)];
            Session& p = players[k];
            // Client 1 visits 1, 5, 9 and so on up to 509, then (509 + 4) % 512 brings it back to
            // 1. Clients therefore never touch the same Session, which has no lock.
            k = (k + kStormClients) % players.size();
            // The step is 1 to 20000, so the value sent is always above the last one known.
            std::int64_t value =
                p.value + 1 +
                static_cast<std::int64_t>((*rngs)[static_cast<std::size_t>(t)]() % 20000);
            // The innermost extra braces make an array, so the body is
            // {"statistics":[{"name":"PlayerScore","value":n}]}.
            auto r = client.Post(
                "/v1/statistics", p.ticket,
                Json{{"statistics", {{{"name", "PlayerScore"}, {"value", value}}}}}.dump());
            if (r.status != 200) return false;
            // Takes the value the server reports rather than the one sent, so the next step starts
            // from the server's view.
            p.value = Json::parse(r.body)["statistics"][0]["value"];
            return true;
        });
}

// What thread 0 keeps for one run: the storm, the latencies and the memory at the start.
struct Run {
    // In the threaded benchmark all the clients record into this one histogram, while only thread
    // 0 resets and reads it.
    hrbench::LatencyHistogram latencies;
    std::unique_ptr<hrbench::Storm> storm;
    double rss_at_start = 0;
};
Run& TheRun() {
    static Run run;
    return run;
}

// Must come before the timed loop. The library holds all threads at the loop's start until each
// has arrived, so the reset is done before any latency is recorded. It also calls a benchmark
// again with more iterations when a trial was too short, and the reset keeps the trials apart.
void StartRun(benchmark::State& state, BigBoard& board) {
    if (state.thread_index() != 0) return;
    Run& run = TheRun();
    run.latencies.Reset();
    run.rss_at_start = hrbench::ResidentMegabytes();
    if (state.range(1)) run.storm = ScoreStorm(board.server().Port(), board.storm());
}

// Must come after the timed loop, whose end is again a meeting point for the threads, so the
// percentiles cover all clients. Counters are summed over threads by default; as only thread 0
// sets them, the sum is the plain value.
void FinishRun(benchmark::State& state) {
    if (state.thread_index() != 0) return;
    Run& run = TheRun();
    if (run.storm) {
        run.storm->Stop();
        if (run.storm->Failed()) state.SkipWithError("a score write failed");
        state.counters["writes_per_s"] = run.storm->WritesPerSecond();
        // Dropped so that a following run without a storm does not find this one.
        run.storm.reset();
    }
    state.counters["p50_us"] = run.latencies.Percentile(0.50);
    state.counters["p99_us"] = run.latencies.Percentile(0.99);
    state.counters["rss_mb"] = hrbench::ResidentMegabytes();
    state.counters["rss_growth_mb"] = hrbench::ResidentMegabytes() - run.rss_at_start;
}

void CheckEntries(benchmark::State& state, const std::string& body, bool around_me) {
    // Looks at one body, the last that thread 0 kept, after the loop so that parsing is not timed.
    // The body is empty when no read succeeded.
    if (state.thread_index() != 0 || body.empty()) return;
    if (Json::parse(body)["entries"].size() != (around_me ? 1u : 50u))
        state.SkipWithError("wrong number of entries");
}

// Args: around_me (0: the top 50, 1: around-me of players spread over the board), storm.
void BM_BoardInProcess(benchmark::State& state) {
    BigBoard& board = Board();
    bool around_me = state.range(0) != 0;
    std::vector<hs::HttpRequest> requests;
    // Requests are built ahead, one per reader, so the loop times the handling alone while going
    // round the ranks.
    for (const Session& s : board.readers())
        requests.push_back(BigBoard::Get(around_me ? kAroundMe : kTop50, s));
    StartRun(state, board);
    std::string body;
    std::size_t k = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto r = board.server().Handle(requests[k++ % requests.size()]);
        TheRun().latencies.Record(Clock::now() - start);
        if (r.status != 200) {
            state.SkipWithError("a read failed");
            break;
        }
        body = std::move(r.body);
    }
    FinishRun(state);
    CheckEntries(state, body, around_me);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BoardInProcess)
    ->ArgNames({"around_me", "storm"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(2.0);

void BM_BoardHttp(benchmark::State& state) {
    BigBoard& board = Board();
    bool around_me = state.range(0) != 0;
    // Thread indexes run from 0 to 15, so each thread reads as a different player.
    const Session& who =
        board.readers()[static_cast<std::size_t>(state.thread_index()) % board.readers().size()];
    hrbench::KeepAliveConnection client("127.0.0.1", board.server().Port());
    const std::string path = around_me ? kAroundMe : kTop50;
    StartRun(state, board);
    std::string body;
    for (auto _ : state) {
        auto start = Clock::now();
        auto r = client.Get(path, who.ticket);
        TheRun().latencies.Record(Clock::now() - start);
        if (r.status != 200) {
            state.SkipWithError("a read failed");
            break;
        }
        body = std::move(r.body);
    }
    FinishRun(state);
    CheckEntries(state, body, around_me);
    state.SetItemsProcessed(state.iterations());
}
// Real time matters here because client threads spend much of a read asleep on the socket, which
// CPU time would not show.
BENCHMARK(BM_BoardHttp)
    ->ArgNames({"around_me", "storm"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Threads(kClients)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(3.0);

// The same reads from the kind of client redis-benchmark is: one thread driving 16 keep-alive
// connections, one request in flight on each, answers read by their Content-Length. The
// comparison with Redis then meets both servers with the same client; 16 client threads, as
// above, cost the server more (each answer wakes a sleeping thread).
class LoopClient {
public:
    LoopClient(int port, const std::vector<std::string>& requests) : epoll_(::epoll_create1(0)) {
        for (std::size_t i = 0; i < requests.size(); ++i) {
            Conn c;
            c.request = requests[i];
            c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<std::uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(c.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) failed_ = true;
            int one = 1;
            ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            epoll_event ev{};
            ev.events = EPOLLIN;
            // The index is stored and not a pointer, since conns_ may move its elements while it
            // grows.
            ev.data.u64 = i;
            ::epoll_ctl(epoll_, EPOLL_CTL_ADD, c.fd, &ev);
            conns_.push_back(std::move(c));
        }
        // Sending starts once all connections have been tried, so the first requests are already
        // in flight when the timed loop begins.
        for (Conn& c : conns_) Send(c);
    }
    ~LoopClient() {
        // Each answer triggers a new request, so requests are normally still in flight here;
        // closing the sockets abandons their answers.
        for (Conn& c : conns_) ::close(c.fd);
        ::close(epoll_);
    }
    bool failed() const { return failed_; }
    const std::string& lastBody() const { return last_body_; }

    // Waits for the next answer; false when a connection failed or an answer was not 200.
    bool Next() {
        while (ready_ == 0 && !failed_) Poll();
        if (failed_) return false;
        // One Poll can complete several answers. If three arrive together, this call and the next
        // two each take one, the latter without waiting. An iteration is thus one answer, and its
        // time shows throughput; latency is in the histogram.
        --ready_;
        return true;
    }

private:
    // Does not close fd itself, so it can be moved into the vector; LoopClient's destructor closes
    // it. The field in collects bytes until an answer is complete.
    struct Conn {
        int fd = -1;
        std::string request, in;
        Clock::time_point sent;
    };

    void Send(Conn& c) {
        c.sent = Clock::now();
        // The request is small, so a partial send is treated as a failure and not continued.
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // signal that would end the process.
        if (::send(c.fd, c.request.data(), c.request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(c.request.size()))
            failed_ = true;
    }

    void Poll() {
        epoll_event events[64];
        int n = ::epoll_wait(epoll_, events, 64, 5000);
        if (n <= 0) {
            // Five seconds without an event is a failure, while an interrupted wait just lets Next
            // call again. Plain assignment loses no earlier failure, because Next polls only while
            // failed_ is false.
            failed_ = n == 0 || errno != EINTR;
            return;
        }
        char buf[65536];
        for (int i = 0; i < n; ++i) {
            Conn& c = conns_[events[i].data.u64];
            // One read per event is enough: epoll is level-triggered here, so bytes left over from
            // a large answer are reported by the next wait.
            ssize_t got = ::recv(c.fd, buf, sizeof buf, 0);
            if (got <= 0) {
                failed_ = true;
                return;
            }
            c.in.append(buf, static_cast<std::size_t>(got));
            Answered(c);
        }
    }

    void Answered(Conn& c) {
        const std::size_t head = c.in.find("\r\n\r\n");
        if (head == std::string::npos) return;
        const std::size_t at = c.in.find("Content-Length: ");
        // A match past the blank line lies in the body and does not count as the header.
        if (at == std::string::npos || at > head) {
            failed_ = true;
            return;
        }
        // 16 is the length of "Content-Length: ", and strtoul stops at the line end.
        const std::size_t length = std::strtoul(c.in.c_str() + at + 16, nullptr, 10);
        // With head at 120 and a length of 3000, the answer is complete at 3124 bytes. Until then
        // the bytes stay in c.in and the next read tries again.
        if (c.in.size() < head + 4 + length) return;
        if (c.in.compare(0, 12, "HTTP/1.1 200") != 0) failed_ = true;
        TheRun().latencies.Record(Clock::now() - c.sent);
        last_body_.assign(c.in, head + 4, length);
        c.in.clear();  // one request in flight: nothing follows the answer
        ++ready_;
        Send(c);
    }

    int epoll_;
    std::vector<Conn> conns_;
    std::string last_body_;
    int ready_ = 0;
    bool failed_ = false;
};

void BM_BoardHttpLoop(benchmark::State& state) {
    BigBoard& board = Board();
    const bool around_me = state.range(0) != 0;
    std::vector<std::string> requests;
    for (int i = 0; i < kClients; ++i) {
        const Session& who = board.readers()[static_cast<std::size_t>(i) % board.readers().size()];
        // No Connection header is needed, as HTTP/1.1 keeps connections open by default.
        requests.push_back(std::string("GET ") + (around_me ? kAroundMe : kTop50) +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + who.ticket +
                           "\r\n\r\n");
    }
    StartRun(state, board);
    {
        // The inner block closes the connections before FinishRun reads memory and percentiles. It
        // comes after StartRun because the constructor already sends.
        LoopClient client(board.server().Port(), requests);
        for (auto _ : state)
            if (!client.Next()) {
                state.SkipWithError("a read failed");
                break;
            }
        CheckEntries(state, client.lastBody(), around_me);
    }
    FinishRun(state);
    state.SetItemsProcessed(state.iterations());
}
// The storm argument is fixed at 0 but must be present, since StartRun reads range(1).
BENCHMARK(BM_BoardHttpLoop)
    ->ArgNames({"around_me", "storm"})
    ->ArgsProduct({{0, 1}, {0}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(3.0);

// A read right after another instance raised a score: the delta is applied in place.
void BM_BoardAfterOtherInstance(benchmark::State& state) {
    BigBoard& board = Board();
    // A second store on the same file plays the other instance; its writes do not pass through the
    // server.
    auto other = hs::OpenSqliteStore({board.db(), 1, "normal"});
    const Session& reader = board.readers()[kClients / 2];
    auto request = BigBoard::Get(kAroundMe, reader);
    // Starts far above the 500000 that Score can give and grows by one per write, so each write
    // carries a new highest value of this loop.
    std::int64_t value = 1000000000;
    std::mt19937 rng(5);
    for (auto _ : state) {
        state.PauseTiming();
        other->Write([&](hs::Tx& tx) {
            tx.RaiseStatistic(PlayerId(static_cast<int>(rng() % 1000)), "PlayerScore", board.week(),
                              ++value, 0);
        });
        state.ResumeTiming();
        if (board.server().Handle(request).status != 200) state.SkipWithError("a read failed");
    }
}
// The count is fixed because the writes are paused out of the timing; a run by time would count
// only the reads and could go on for long.
BENCHMARK(BM_BoardAfterOtherInstance)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// What an instance pays once per board: the first read loads the whole board.
void BM_BoardFirstLoad(benchmark::State& state) {
    BigBoard& board = Board();
    auto store = hs::OpenSqliteStore({board.db(), 1, "normal"});
    double grown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        double rss = hrbench::ResidentMegabytes();
        // A new Leaderboards each time has nothing loaded yet, so Top pays for the whole load
        // again.
        auto boards = std::make_unique<hs::Leaderboards>(*store);
        state.ResumeTiming();
        benchmark::DoNotOptimize(boards->Top("PlayerScore", board.week(), 0, 50));
        state.PauseTiming();
        // Keeps the largest growth, because later rounds can reuse memory freed by earlier ones
        // and show little or none.
        grown = std::max(grown, hrbench::ResidentMegabytes() - rss);
        // Freed while timing is paused, so tearing down the board is not part of the load time.
        boards.reset();
        state.ResumeTiming();
    }
    state.counters["index_mb"] = grown;
}
BENCHMARK(BM_BoardFirstLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Runs before any benchmark thread exists. BigBoard switches to the server's cores only while
    // it sets up.
    hrbench::CorePlan::Get().EnterClients();
    benchmark::Initialize(&argc, argv);
    // An unknown flag ends the program before the board is built, as that waits for the first
    // benchmark.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
