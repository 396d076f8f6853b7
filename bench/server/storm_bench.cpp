// The server under a storm of credits: reads beside it, the write rate with either sync mode,
// and how long a restart takes after the process is killed in the middle of it.
//   build/bin/storm_bench
//   HOSERUSH_BENCH_SERVER_CPUS=0,1 build/bin/storm_bench   server on cores 0 and 1, clients
//   elsewhere
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.hpp"
#include "hoserush/server/server.hpp"

namespace {

namespace hs = hoserush::server;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Together these fix the layout of StormServer's sessions: 0 to 15 are readers, 16 to 47 writers.
// They are also the thread counts of the benchmarks below, so no two threads share a player.
constexpr int kReaders = 16;
constexpr int kWriters = 32;
const char* const kCredit = R"({"args": {"amount": 1, "type": "Bench Credit", "symbol": "BTC"}})";
const char* const kBalance = R"({"args": {"symbol": "BTC"}})";

struct Session {
    std::string ticket;
};

// Uses a connection of its own that closes on return. An existing custom id logs in to the same
// player again, which BM_RestartAfterKill uses after the restart.
Session Login(const std::string& host, int port, const std::string& custom_id) {
    hrbench::KeepAliveConnection client(host, port);
    auto r = client.Post("/v1/login/custom-id", "",
                         Json{{"custom_id", custom_id}, {"create_account", true}}.dump());
    if (r.status != 200) throw std::runtime_error("cannot log in " + custom_id);
    return {Json::parse(r.body)["session_ticket"]};
}

// An in-process server with an uncapped credit rule, on the server's cores.
class StormServer {
public:
    explicit StormServer(const std::string& sync) : dir_(hrbench::BenchDir("storm-" + sync)) {
        hs::Settings s;
        s.listen = "127.0.0.1:0";
        s.db_path = (dir_ / "storm.db").string();
        s.db_synchronous = sync;
        s.economy.balance_rules["Bench Credit"] = {"BTC", 1, 0, 0};
        // Many clients on one address, each as fast as it can: no flood limits here.
        s.limits.calls_per_player = {};
        s.limits.logins_per_address = {};
        s.limits.accounts_per_address = {};
        s.log = [](const std::string&) {};
        // On Linux a new thread inherits the cores of the thread that starts it, so the server has
        // to be created and started between EnterServer and EnterClients. The switch back keeps
        // this thread's own client work off the server's cores.
        hrbench::CorePlan::Get().EnterServer();
        server_ = std::make_unique<hs::Server>(std::move(s));
        server_->Start();
        hrbench::CorePlan::Get().EnterClients();
        for (int i = 0; i < kReaders + kWriters; ++i)
            sessions_.push_back(Login("127.0.0.1", server_->Port(), "storm-" + std::to_string(i)));
    }
    ~StormServer() {
        server_->Stop();
        std::filesystem::remove_all(dir_);
    }
    int port() const { return server_->Port(); }
    const Session& reader(int i) const { return sessions_[static_cast<std::size_t>(i)]; }
    // Writers follow the readers: writer(0) is session 16 and writer(31) is session 47.
    const Session& writer(int i) const { return sessions_[static_cast<std::size_t>(kReaders + i)]; }
    std::vector<std::string> writer_tickets() const {
        std::vector<std::string> out;
        for (int i = 0; i < kWriters; ++i) out.push_back(writer(i).ticket);
        return out;
    }

private:
    std::filesystem::path dir_;
    std::unique_ptr<hs::Server> server_;
    std::vector<Session> sessions_;
};

// Any value but "normal" gets the full-sync server. The normal one is built on the first call
// whichever is asked for, the full one only when needed; both then live until the program exits.
// Benchmark threads that call together wait for the one building it.
StormServer& ServerFor(const std::string& sync) {
    static StormServer normal("normal");
    if (sync == "normal") return normal;
    static StormServer full("full");
    return full;
}

// Credits from kWriters clients, each under its own player.
std::unique_ptr<hrbench::Storm> Credits(int port, std::vector<std::string> tickets) {
    // The tickets move into the callback, so the storm does not depend on the caller's list.
    // Client t uses tickets[t] without a range check, so the list must hold at least kWriters
    // entries. The callback's result tells the storm whether the credit got a 200.
    return std::make_unique<hrbench::Storm>(
        port, kWriters,
        [tickets = std::move(tickets)](hrbench::KeepAliveConnection& client, int t) {
            return client
                       .Post("/v1/functions/UpdateBalance", tickets[static_cast<std::size_t>(t)],
                             kCredit)
                       .status == 200;
        });
}

// Shared by all threads of a run: thread 0 resets it before the timed loop and reads the
// percentiles after it, while every thread records in between.
hrbench::LatencyHistogram latencies;
// Handled by thread 0 alone, and empty unless a run with credits is under way.
std::unique_ptr<hrbench::Storm> storm;

// "GetBalance" from kReaders clients; arg: whether credits run beside them.
void BM_BalanceReads(benchmark::State& state) {
    StormServer& server = ServerFor("normal");
    // The library holds every thread at the start of the loop until all have arrived, so the reset
    // comes before the first Record and the storm is already started when timing begins.
    if (state.thread_index() == 0) {
        latencies.Reset();
        if (state.range(0)) storm = Credits(server.port(), server.writer_tickets());
    }
    hrbench::KeepAliveConnection client("127.0.0.1", server.port());
    const std::string ticket = server.reader(state.thread_index()).ticket;
    for (auto _ : state) {
        auto start = Clock::now();
        auto r = client.Post("/v1/functions/GetBalance", ticket, kBalance);
        latencies.Record(Clock::now() - start);
        if (r.status != 200) {
            state.SkipWithError("a read failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    // The end of the loop is a meeting point too, so by now all reads are recorded. Counters are
    // summed over the threads, which is why thread 0 alone sets these: 16 threads setting p50_us
    // would report 16 times its value.
    if (state.thread_index() == 0) {
        if (storm) {
            storm->Stop();
            state.counters["writes_per_s"] = storm->WritesPerSecond();
            if (storm->Failed()) state.SkipWithError("a credit failed");
            // Without this the next run with arg 0 would still find a storm here and report its
            // writes.
            storm.reset();
        }
        state.counters["p50_us"] = latencies.Percentile(0.50);
        state.counters["p99_us"] = latencies.Percentile(0.99);
    }
}
BENCHMARK(BM_BalanceReads)
    ->ArgName("storm")
    ->Arg(0)
    ->Arg(1)
    ->Threads(kReaders)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0);

// Times a thread (RUSAGE_THREAD) or the whole process (RUSAGE_SELF) gave up its core to wait.
double WaitSwitches(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_nvcsw);
}

// Credits alone, with each sync mode; arg 1 is "full". p50_us and p99_us per credit;
// server_waits_per_credit: the server's voluntary context switches (the process's less the
// client threads') per credit.
void BM_Credits(benchmark::State& state) {
    StormServer& server = ServerFor(state.range(0) ? "full" : "normal");
    hrbench::KeepAliveConnection client("127.0.0.1", server.port());
    const std::string ticket = server.writer(state.thread_index()).ticket;
    if (state.thread_index() == 0) latencies.Reset();
    // Both readings are taken before the loop, so the waits spent on connecting are left out. Each
    // thread takes the process reading, but only thread 0 uses it.
    const double process_before = WaitSwitches(RUSAGE_SELF);
    const double client_before = WaitSwitches(RUSAGE_THREAD);
    for (auto _ : state) {
        auto start = Clock::now();
        auto r = client.Post("/v1/functions/UpdateBalance", ticket, kCredit);
        latencies.Record(Clock::now() - start);
        if (r.status != 200) {
            state.SkipWithError("a credit failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    // Summed over the threads, then divided by every thread's credits.
    double server_waits = -(WaitSwitches(RUSAGE_THREAD) - client_before);
    // Each thread contributes its own waits as a negative number, and thread 0 adds those of the
    // whole process, so the sum leaves the server's. If the process waited 10 000 times and 32
    // clients 200 times each, 3600 remain; over 1800 credits that is 2 per credit.
    if (state.thread_index() == 0) {
        server_waits += WaitSwitches(RUSAGE_SELF) - process_before;
        state.counters["p50_us"] = latencies.Percentile(0.50);
        state.counters["p99_us"] = latencies.Percentile(0.99);
    }
    state.counters["server_waits_per_credit"] =
        benchmark::Counter(server_waits, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Credits)
    ->ArgName("full_sync")
    ->Arg(0)
    ->Arg(1)
    ->Threads(kWriters)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(3.0);

// The real executable, its port read from its first line.
class Process {
public:
    Process(const std::string& db, const std::string& cpus) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> args = {HOSERUSH_SERVER_EXE,
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--db",
                                         db,
                                         "--credit-rule",
                                         "Bench Credit=BTC:1:0:0",
                                         "--call-limit",
                                         "off",
                                         "--account-limit",
                                         "off",
                                         "--login-limit",
                                         "off"};
        // taskset sets the cores and then becomes the server by exec, so pid_ is the server's own
        // process id in both cases and Kill hits the right process.
        if (!cpus.empty()) args.insert(args.begin(), {"/usr/bin/taskset", "-c", cpus});
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            // argv only points into the strings of args, which stay alive up to the exec, and
            // execv needs the closing null pointer. If execv fails, _exit ends the child without
            // running the exit handlers copied from the parent.
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        // The parent has closed its copy of the write end, so a child that dies early ends the
        // read at once. Otherwise the loop takes one byte at a time up to the newline; the 20 s
        // limit applies to each wait, not to the whole line.
        std::string line;
        pollfd fd{out[0], POLLIN, 0};
        char ch;
        while (line.find('\n') == std::string::npos && ::poll(&fd, 1, 20000) > 0 &&
               ::read(out[0], &ch, 1) == 1)
            line += ch;
        ::close(out[0]);
        auto colon = line.rfind(':');
        if (line.find("listening on") == std::string::npos || colon == std::string::npos)
            throw std::runtime_error("the server did not start: " + line);
        port_ = std::stoi(line.substr(colon + 1));
    }
    ~Process() { Kill(); }
    void Kill() {
        // Makes a second call harmless, such as the destructor after an explicit Kill. It matters
        // because kill with pid -1 would signal every process this user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        // waitpid has returned by now, so the process is gone and a new one can open its database.
        pid_ = -1;
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Empty when the variable is unset, which makes Process start the server without taskset.
std::string ServerCpus() {
    const char* cpus = std::getenv("HOSERUSH_BENCH_SERVER_CPUS");
    return cpus ? cpus : "";
}

// Credits for a few seconds, a SIGKILL, then the time from a new process to its first answer.
void BM_RestartAfterKill(benchmark::State& state) {
    auto dir = hrbench::BenchDir("restart");
    const std::string db = (dir / "restart.db").string();
    double wal_mb = 0, restart_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // The inner scope ends both the victim and its clients before the restart. credits is
            // declared later and so destroyed first; its calls fail once the server is killed,
            // which is expected here and not checked.
            Process victim(db, ServerCpus());
            std::vector<std::string> tickets;
            for (int i = 0; i < kWriters; ++i)
                tickets.push_back(
                    Login("127.0.0.1", victim.port(), "kill-" + std::to_string(i)).ticket);
            auto credits = Credits(victim.port(), std::move(tickets));
            std::this_thread::sleep_for(std::chrono::seconds(5));
            victim.Kill();  // mid-storm
        }
        std::error_code ec;
        // Keeps the largest write-ahead log seen over the iterations, in units of 1 048 576 bytes.
        // All iterations use the same database, so later ones restart on more data.
        wal_mb = std::max(
            wal_mb, static_cast<double>(std::filesystem::file_size(db + "-wal", ec)) / 1048576.0);
        state.ResumeTiming();
        auto start = Clock::now();
        Process restarted(db, ServerCpus());
        Session probe = Login("127.0.0.1", restarted.port(), "kill-0");
        hrbench::KeepAliveConnection client("127.0.0.1", restarted.port());
        auto r = client.Post("/v1/functions/GetBalance", probe.ticket, kBalance);
        // Stops at the first answer, while the benchmark's own time also includes killing the
        // restarted process at the end of the iteration. The slowest restart is kept, not the
        // average.
        restart_ms = std::max(
            restart_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (r.status != 200) state.SkipWithError("no answer after the restart");
    }
    state.counters["wal_at_kill_mb"] = wal_mb;
    state.counters["slowest_restart_ms"] = restart_ms;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RestartAfterKill)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

// SIGPIPE has to be ignored because clients may still write to a server that was just killed, and
// the signal would end the benchmark.
int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // Comes before the library starts its threads, so that they inherit the client cores.
    hrbench::CorePlan::Get().EnterClients();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
