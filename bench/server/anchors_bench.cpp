// The server beside the tools it is measured against, each pair in one run on the same cores,
// with the ratio printed:
//   build/bin/anchors_bench [--seconds N] [--only sqlite|postgres|reads] [--server PATH]
// N measured seconds per figure (default 5); --only runs one pair; --server measures another
// build of hoserush-server (an older one, for a figure before a change) beside the same anchors.
// - credits on SQLite (db-synchronous=normal, 32 connections) against a loop of one-row UPDATE
//   transactions from 32 threads on one connection, the store's single writer without the server;
// - credits on PostgreSQL (32 connections) against pgbench running a one-row UPDATE with 32
//   clients, on the same durable cluster;
// - GetBalance (256 keep-alive connections) against nginx serving a 66-byte file to as many.
// The servers (hoserush-server, the loop, nginx) run on 2 cores, PostgreSQL on 4 others, the
// clients (and pgbench) on 3 more, when the machine has them; the plan is printed first. The
// servers' CPU time and, where perf may count them, their system calls per request are printed
// too, and for the reads their allocations per request (counted by alloc_count, preloaded into
// both servers). HOSERUSH_BENCH_DIR picks the folder for the data (a disk, not tmpfs).
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "alloc_counter.hpp"
#include "child_process.hpp"
#include "cores.hpp"
#include "http_load.hpp"
#include "postgres_cluster.hpp"

namespace {

using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kCreditConnections = 32;
constexpr int kReadConnections = 256;
constexpr int kConnectionsPerClientThread = 64;
constexpr int kServerCores = 2, kPostgresCores = 4, kClientCores = 3;
const char* const kCreditRule = "Bench Credit=BTC:1:0:0";
const char* const kCredit = R"({"args": {"amount": 1, "type": "Bench Credit", "symbol": "BTC"}})";
const char* const kBalance = R"({"args": {"symbol": "BTC"}})";
const std::string kStaticFile(66, 'x');
// Below this a count per request means nothing (the counter failed or did not run).
constexpr double kNoCount = -1;
// What a kept-alive read may cost the server: its recv and its send, and a share of the
// epoll_wait that reported it among others; no allocation.
constexpr double kReadSyscallsTarget = 2.5;
constexpr double kReadAllocationsTarget = 0;

using hrbench::CpuList;
using hrbench::PinThread;

// Which cores each part runs on; empty when the machine is too small to keep them apart.
struct CorePlan {
    std::vector<int> server, postgres, clients;

    static CorePlan Make() {
        const std::vector<int> cores = hrbench::AllowedCores();
        CorePlan plan;
        if (cores.size() < kServerCores + kPostgresCores + kClientCores) return plan;
        auto at = cores.begin();
        plan.server.assign(at, at + kServerCores);
        plan.postgres.assign(at + kServerCores, at + kServerCores + kPostgresCores);
        plan.clients.assign(at + kServerCores + kPostgresCores,
                            at + kServerCores + kPostgresCores + kClientCores);
        return plan;
    }
    bool pinned() const { return !server.empty(); }
    std::vector<std::string> On(const std::vector<int>& cores,
                                std::vector<std::string> argv) const {
        return hrbench::OnCores(CpuList(cores), std::move(argv));
    }
};

// CPU seconds (user and system) of a process and all its threads, from /proc; with `with_reaped`
// those of its children that have exited too.
double CpuSeconds(pid_t pid, bool with_reaped = false) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 3.. after the name; utime and stime are the 14th and 15th, and those of the
    // children it has waited for the 16th and 17th.
    for (int i = 3; i <= (with_reaped ? 17 : 15) && fields >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double CpuSeconds(const std::vector<pid_t>& pids) {
    double total = 0;
    for (pid_t p : pids) total += CpuSeconds(p);
    return total;
}

// The processes whose parent is `pid` (nginx's workers).
std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        if (fields >> state >> parent && parent == pid) out.push_back(std::stoi(name));
    }
    return out;
}

// CPU seconds of a PostgreSQL cluster: its postmaster with every backend, those of connections
// closed since included.
double ClusterCpuSeconds(pid_t postmaster) {
    double total = CpuSeconds(postmaster, true);
    for (pid_t child : Children(postmaster)) total += CpuSeconds(child);
    return total;
}

// Counts the system calls of `pids` while it lives, with perf's syscall tracepoint (no strace:
// the processes run at full speed). Count() is empty where perf is missing or not allowed.
class SyscallCounter {
public:
    SyscallCounter(const std::vector<pid_t>& pids, const fs::path& out) : out_(out) {
        if (::access("/usr/bin/perf", X_OK) != 0) return;
        std::string list;
        for (pid_t p : pids) list += (list.empty() ? "" : ",") + std::to_string(p);
        try {
            perf_ = std::make_unique<hrbench::ChildProcess>(
                std::vector<std::string>{"/usr/bin/perf", "stat", "-x", ",", "-e",
                                         "raw_syscalls:sys_enter", "-p", list, "-o", out.string()},
                out.string() + ".log");
        } catch (const std::exception&) {
        }
    }
    std::optional<double> Count() {
        if (!perf_) return std::nullopt;
        perf_->Stop(SIGINT);
        perf_.reset();
        std::ifstream in(out_);
        std::string line;
        while (std::getline(in, line))
            if (line.find("raw_syscalls:sys_enter") != std::string::npos) try {
                    return std::stod(line.substr(0, line.find(',')));
                } catch (const std::exception&) {
                    return std::nullopt;
                }
        return std::nullopt;
    }

private:
    fs::path out_;
    std::unique_ptr<hrbench::ChildProcess> perf_;
};

struct Figures {
    double per_second = 0;
    double cpu_us = 0;              // the server's CPU time per request
    double syscalls = kNoCount;     // the server's system calls per request
    double allocations = kNoCount;  // the server's allocations per request, where counted
    double database_cpu_us = 0;     // PostgreSQL's CPU time per request, where counted
};

// Every connection sends its request again as soon as its answer comes, for a second of warm-up
// and then `measured`, from client threads of 64 connections each; the servers' CPU time,
// system calls and (with `allocs`, preloaded into them) allocations are counted over the
// measured part, and so is the CPU time of a PostgreSQL cluster behind them (`postmaster`).
Figures Drive(const CorePlan& plan, int port, const std::vector<std::string>& requests,
              std::chrono::seconds measured, const std::vector<pid_t>& servers, const fs::path& dir,
              const hrbench::AllocCounter* allocs = nullptr, pid_t postmaster = 0) {
    const std::size_t threads_wanted =
        (requests.size() + kConnectionsPerClientThread - 1) / kConnectionsPerClientThread;
    const auto counted_from = SteadyClock::now() + std::chrono::seconds(1);
    const auto until = counted_from + measured;
    std::vector<std::uint64_t> counted(threads_wanted, 0);
    std::vector<std::string> errors(threads_wanted);
    std::atomic<std::size_t> warm{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < threads_wanted; ++t)
        threads.emplace_back([&, t] {
            try {
                PinThread(plan.clients);
                const std::size_t first = t * kConnectionsPerClientThread;
                const std::size_t last =
                    std::min(requests.size(), first + kConnectionsPerClientThread);
                hrbench::HttpLoad load({port},
                                       {requests.begin() + static_cast<std::ptrdiff_t>(first),
                                        requests.begin() + static_cast<std::ptrdiff_t>(last)});
                while (SteadyClock::now() < counted_from && load.Next()) {
                }
                ++warm;
                std::uint64_t n = 0;
                while (SteadyClock::now() < until && load.Next()) ++n;
                load.Finish();
                counted[t] = n;
                errors[t] = load.error();
            } catch (const std::exception& e) {
                errors[t] = e.what();
            }
        });
    while (warm < threads_wanted && SteadyClock::now() < counted_from + std::chrono::seconds(1))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double cpu_before = CpuSeconds(servers);
    const double database_before = postmaster ? ClusterCpuSeconds(postmaster) : 0;
    const std::uint64_t allocs_before = allocs ? allocs->Total() : 0;
    SyscallCounter syscalls(servers, dir / ("perf-" + std::to_string(port) + ".txt"));
    std::this_thread::sleep_until(until);
    const std::optional<double> calls = syscalls.Count();
    const double cpu = CpuSeconds(servers) - cpu_before;
    const double database = postmaster ? ClusterCpuSeconds(postmaster) - database_before : 0;
    const std::uint64_t allocated = allocs ? allocs->Total() - allocs_before : 0;
    for (auto& t : threads) t.join();
    for (const auto& e : errors)
        if (!e.empty()) throw std::runtime_error(e);
    std::uint64_t total = 0;
    for (auto n : counted) total += n;
    if (total == 0) throw std::runtime_error("no answer at all");
    const double seconds = std::chrono::duration<double>(measured).count();
    Figures f;
    f.per_second = static_cast<double>(total) / seconds;
    f.cpu_us = cpu * 1e6 / static_cast<double>(total);
    f.database_cpu_us = database * 1e6 / static_cast<double>(total);
    // The counter ran for about the measured part; scaled to its answers.
    if (calls) f.syscalls = *calls / static_cast<double>(total);
    // Also over about the measured part: the client threads count a little past its end.
    if (allocs) f.allocations = static_cast<double>(allocated) / static_cast<double>(total);
    return f;
}

// One-row UPDATE transactions from `threads` threads on one connection, one at a time (the
// store's single writer, without the server around it), WAL with synchronous=NORMAL.
double SqliteLoop(const CorePlan& plan, const fs::path& db, int threads,
                  std::chrono::seconds measured) {
    sqlite3* c = nullptr;
    if (sqlite3_open_v2(db.c_str(), &c,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + db.string());
    auto exec = [&](const char* sql) {
        if (sqlite3_exec(c, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(c));
    };
    exec("PRAGMA journal_mode = WAL");
    exec("PRAGMA synchronous = NORMAL");
    exec("CREATE TABLE balances(id INTEGER PRIMARY KEY, amount INTEGER NOT NULL)");
    for (int i = 0; i < threads; ++i)
        exec(("INSERT INTO balances VALUES(" + std::to_string(i) + ", 0)").c_str());
    sqlite3_stmt *begin = nullptr, *update = nullptr, *commit = nullptr;
    sqlite3_prepare_v2(c, "BEGIN IMMEDIATE", -1, &begin, nullptr);
    sqlite3_prepare_v2(c, "UPDATE balances SET amount = amount + 1 WHERE id = ?", -1, &update,
                       nullptr);
    sqlite3_prepare_v2(c, "COMMIT", -1, &commit, nullptr);
    std::mutex turn;
    std::atomic<std::uint64_t> done{0};
    std::atomic<bool> counting{false}, stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            PinThread(plan.server);
            while (!stop) {
                {
                    std::lock_guard lock(turn);
                    sqlite3_step(begin);
                    sqlite3_reset(begin);
                    sqlite3_bind_int(update, 1, t);
                    sqlite3_step(update);
                    sqlite3_reset(update);
                    if (sqlite3_step(commit) != SQLITE_DONE) {
                        sqlite3_reset(commit);
                        continue;
                    }
                    sqlite3_reset(commit);
                }
                if (counting) ++done;
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    counting = true;
    std::this_thread::sleep_for(measured);
    counting = false;
    const std::uint64_t n = done;
    stop = true;
    for (auto& w : workers) w.join();
    sqlite3_finalize(begin);
    sqlite3_finalize(update);
    sqlite3_finalize(commit);
    sqlite3_close(c);
    return static_cast<double>(n) / std::chrono::duration<double>(measured).count();
}

// The hoserush-server measured: this build's unless --server names another.
std::string server_exe = HOSERUSH_SERVER_EXE;

// One hoserush-server process, serving once it printed its address.
class Instance {
public:
    // `prefix` goes before the server's command line (an environment for it).
    Instance(const CorePlan& plan, std::vector<std::string> store_args, const fs::path& log,
             std::vector<std::string> prefix = {}) {
        std::vector<std::string> argv = {
            server_exe,  "--listen",        "127.0.0.1:0", "--credit-rule",
            kCreditRule, "--call-limit",    "off",         "--login-limit",
            "off",       "--account-limit", "off"};
        argv.insert(argv.end(), store_args.begin(), store_args.end());
        argv.insert(argv.begin(), prefix.begin(), prefix.end());
        process_ = std::make_unique<hrbench::ChildProcess>(plan.On(plan.server, argv), log);
        const std::string line = process_->ReadLine(std::chrono::seconds(30));
        const auto colon = line.rfind(':');
        if (line.find("listening on") == std::string::npos || colon == std::string::npos)
            throw std::runtime_error("hoserush-server did not start, see " + log.string());
        port_ = std::stoi(line.substr(colon + 1));
    }
    ~Instance() { process_->Stop(SIGTERM); }
    int port() const { return port_; }
    // taskset (and env) exec the server in its own process, so the pid is the server's.
    pid_t pid() const { return process_->pid(); }

    // Requests of `connections` players, each its own ticket.
    std::vector<std::string> Requests(int connections, const char* function, const char* body) {
        std::vector<std::string> out;
        for (int i = 0; i < connections; ++i) {
            auto answer = hrbench::HttpExchange(
                port_, hrbench::HttpRequestText("POST", "/v1/login/custom-id", "",
                                                Json{{"custom_id", "anchor-" + std::to_string(i)},
                                                     {"create_account", true}}
                                                    .dump()));
            if (answer.status != 200) throw std::runtime_error("cannot log in");
            const std::string ticket = Json::parse(answer.body).at("session_ticket");
            out.push_back(hrbench::HttpRequestText("POST", std::string("/v1/functions/") + function,
                                                   ticket, body));
        }
        return out;
    }

private:
    std::unique_ptr<hrbench::ChildProcess> process_;
    int port_ = 0;
};

// pgbench on the client cores: each of 32 clients adds 1 to a row of its own, one UPDATE a
// transaction (autocommit), for `measured` seconds. Transactions a second.
Figures Pgbench(const CorePlan& plan, const hrbench::PostgresCluster& cluster, const fs::path& dir,
                std::chrono::seconds measured) {
    const fs::path init = dir / "pgbench-init.sql", script = dir / "pgbench-update.sql";
    std::ofstream(init) << "CREATE TABLE anchor(id int PRIMARY KEY, amount bigint NOT NULL);\n"
                           "INSERT INTO anchor SELECT i, 0 FROM generate_series(0, "
                        << kCreditConnections - 1 << ") i;\n";
    std::ofstream(script) << "UPDATE anchor SET amount = amount + 1 WHERE id = :client_id;\n";
    hrbench::ChildProcess psql(
        {"/usr/bin/psql", "-q", "-v", "ON_ERROR_STOP=1", "-f", init.string(), cluster.url()},
        (dir / "pgbench-init.log").string());
    if (psql.Wait() != 0) throw std::runtime_error("cannot make pgbench's table");
    const double database_before = ClusterCpuSeconds(cluster.postmaster());
    hrbench::ChildProcess bench(
        plan.On(plan.clients,
                {"/usr/bin/pgbench", "-n", "-c", std::to_string(kCreditConnections), "-j",
                 std::to_string(kClientCores), "-T", std::to_string(measured.count() + 1), "-f",
                 script.string(), cluster.url()}),
        (dir / "pgbench.log").string());
    double tps = 0;
    for (std::string line; !(line = bench.ReadLine(std::chrono::seconds(60))).empty();)
        if (line.rfind("tps = ", 0) == 0) tps = std::stod(line.substr(6));
    if (bench.Wait() != 0 || tps == 0) throw std::runtime_error("pgbench failed, see pgbench.log");
    Figures f;
    f.per_second = tps;
    // Over the whole run, its connections' start included: a little high.
    f.database_cpu_us = (ClusterCpuSeconds(cluster.postmaster()) - database_before) * 1e6 /
                        (tps * static_cast<double>(measured.count() + 1));
    return f;
}

// nginx on the server cores with two workers, serving one 66-byte file with keep-alive.
class Nginx {
public:
    Nginx(const CorePlan& plan, const fs::path& dir, std::vector<std::string> prefix = {})
        : dir_(dir) {
        fs::create_directories(dir / "root");
        std::ofstream(dir / "root" / "anchor.txt") << kStaticFile;
        // The workers run as nobody when started as root: the files must be theirs to read.
        for (const fs::path& p : {dir, dir / "root"}) ::chmod(p.c_str(), 0755);
        ::chmod((dir / "root" / "anchor.txt").c_str(), 0644);
        port_ = 20000 + static_cast<int>(::getpid() % 20000);
        std::ofstream(dir / "nginx.conf")
            << "daemon off;\nworker_processes " << kServerCores << ";\n"
            << "pid " << (dir / "nginx.pid").string() << ";\n"
            << "error_log " << (dir / "error.log").string() << ";\n"
            << "events { worker_connections 4096; }\n"
            << "http {\n  access_log off;\n  keepalive_requests 100000000;\n"
            << "  keepalive_timeout 60s;\n  client_body_temp_path " << dir.string() << ";\n"
            << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root "
            << (dir / "root").string() << ";\n  }\n}\n";
        std::vector<std::string> argv = {"/usr/sbin/nginx", "-p", dir.string(), "-c",
                                         (dir / "nginx.conf").string()};
        argv.insert(argv.begin(), prefix.begin(), prefix.end());
        process_ = std::make_unique<hrbench::ChildProcess>(plan.On(plan.server, argv),
                                                           (dir / "nginx.log").string());
        for (int i = 0; i < 100; ++i) {
            auto answer =
                hrbench::HttpExchange(port_, hrbench::HttpRequestText("GET", "/anchor.txt"));
            if (answer.status == 200) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("nginx did not start, see " + (dir / "error.log").string());
    }
    ~Nginx() { process_->Stop(SIGQUIT); }
    int port() const { return port_; }
    std::vector<pid_t> pids() const {
        std::vector<pid_t> out = Children(process_->pid());
        out.push_back(process_->pid());
        return out;
    }

private:
    fs::path dir_;
    int port_ = 0;
    std::unique_ptr<hrbench::ChildProcess> process_;
};

std::string Rate(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    std::string digits = buf, out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

std::string Calls(double per_request) {
    if (per_request < 0) return "system calls not counted (perf missing or not allowed)";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f system calls", per_request);
    return buf;
}

void PrintFigures(const char* who, const Figures& f) {
    std::printf("  %-58s %10s /s", who, Rate(f.per_second).c_str());
    if (f.cpu_us > 0) {
        std::printf("  %.1f us CPU, %s", f.cpu_us, Calls(f.syscalls).c_str());
        if (f.allocations >= 0) std::printf(", %.2f allocations", f.allocations);
        std::printf(" a request");
    }
    if (f.database_cpu_us > 0) std::printf("  PostgreSQL %.1f us CPU a request", f.database_cpu_us);
    std::printf("\n");
}

void PrintPair(const char* ours, const Figures& us, const char* anchor, const Figures& them,
               const char* goal) {
    PrintFigures(ours, us);
    PrintFigures(anchor, them);
    std::printf("  %-58s %10.2f  (goal %s)\n\n", "ratio", us.per_second / them.per_second, goal);
    std::fflush(stdout);
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::chrono::seconds seconds(5);
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::chrono::seconds(std::max(1, std::atoi(argv[++i])));
        } else if (arg == "--only" && i + 1 < argc &&
                   (only = argv[++i], only == "sqlite" || only == "postgres" || only == "reads")) {
        } else if (arg == "--server" && i + 1 < argc) {
            server_exe = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--seconds N] [--only sqlite|postgres|reads] [--server PATH]\n",
                         argv[0]);
            return 2;
        }
    }
    const CorePlan plan = CorePlan::Make();
    const char* chosen = std::getenv("HOSERUSH_BENCH_DIR");
    const fs::path dir = fs::path(chosen && *chosen ? chosen : fs::temp_directory_path().string()) /
                         ("hoserush-bench-anchors-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::printf("%u cores, load average %s; ", std::thread::hardware_concurrency(),
                LoadAverage().c_str());
    if (plan.pinned())
        std::printf("servers on cores %s, PostgreSQL on %s, clients on %s\n",
                    CpuList(plan.server).c_str(), CpuList(plan.postgres).c_str(),
                    CpuList(plan.clients).c_str());
    else
        std::printf("too few to keep the parts apart: nothing pinned\n");
    std::printf("%lld s measured after 1 s of warm-up per figure; data in %s; server %s\n\n",
                static_cast<long long>(seconds.count()), dir.c_str(), server_exe.c_str());
    std::fflush(stdout);

    bool failed = false;
    auto attempt = [&](const char* what, auto&& run) {
        if (!only.empty() && only != what) return;
        try {
            run();
        } catch (const std::exception& e) {
            std::printf("  %s: not measured: %s\n\n", what, e.what());
            std::fflush(stdout);
            failed = true;
        }
    };
    attempt("sqlite", [&] {
        std::printf("Credits on SQLite (db-synchronous=normal), %d connections\n",
                    kCreditConnections);
        Figures ours;
        {
            Instance server(plan, {"--db", (dir / "credits.db").string()}, dir / "sqlite.log");
            auto requests = server.Requests(kCreditConnections, "UpdateBalance", kCredit);
            ours = Drive(plan, server.port(), requests, seconds, {server.pid()}, dir);
        }
        Figures loop;
        loop.per_second = SqliteLoop(plan, dir / "loop.db", kCreditConnections, seconds);
        PrintPair("hoserush-server UpdateBalance", ours,
                  "loop: BEGIN IMMEDIATE; UPDATE one row; COMMIT, 32 threads", loop, ">= 0.6");
    });
    attempt("postgres", [&] {
        std::printf("Credits on PostgreSQL (fsync=on, synchronous_commit=on), %d connections\n",
                    kCreditConnections);
        hrbench::PostgresCluster cluster(dir / "postgres", CpuList(plan.postgres));
        Figures ours;
        {
            Instance server(plan, {"--db-url", cluster.url()}, dir / "postgres-server.log");
            auto requests = server.Requests(kCreditConnections, "UpdateBalance", kCredit);
            ours = Drive(plan, server.port(), requests, seconds, {server.pid()}, dir, nullptr,
                         cluster.postmaster());
        }
        const Figures pgbench = Pgbench(plan, cluster, dir, seconds);
        PrintPair("hoserush-server UpdateBalance", ours,
                  "pgbench: one-row UPDATE a transaction, 32 clients", pgbench, ">= 1.0");
    });
    attempt("reads", [&] {
        std::printf(
            "Reads, %d keep-alive connections (target for ours: at most %.1f system calls "
            "and %.0f allocations a request)\n",
            kReadConnections, kReadSyscallsTarget, kReadAllocationsTarget);
        Figures ours, theirs;
        {
            hrbench::AllocCounter allocs(HOSERUSH_ALLOC_COUNT_LIB, dir / "reads.allocs");
            Instance server(plan, {"--db", (dir / "reads.db").string()}, dir / "reads.log",
                            allocs.Environment());
            auto requests = server.Requests(kReadConnections, "GetBalance", kBalance);
            ours = Drive(plan, server.port(), requests, seconds, {server.pid()}, dir, &allocs);
        }
        {
            hrbench::AllocCounter allocs(HOSERUSH_ALLOC_COUNT_LIB, dir / "nginx.allocs");
            Nginx nginx(plan, dir / "nginx", allocs.Environment());
            std::vector<std::string> requests(kReadConnections,
                                              hrbench::HttpRequestText("GET", "/anchor.txt"));
            theirs = Drive(plan, nginx.port(), requests, seconds, nginx.pids(), dir, &allocs);
        }
        PrintPair("hoserush-server GetBalance", ours, "nginx: a static 66-byte file", theirs,
                  ">= 1.0");
    });
    std::printf("load average %s at the end\n", LoadAverage().c_str());
    if (failed) {
        std::printf("logs kept in %s\n", dir.c_str());
        return 1;
    }
    fs::remove_all(dir);
    return 0;
}
