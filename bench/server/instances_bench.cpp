// Reads and durable credits per second on SQLite and on PostgreSQL, with one instance and with
// three, in one run of real hoserush-server processes:
//   build/bin/instances_bench [--seconds N]     N measured seconds per figure (default 5)
// SQLite runs with db-synchronous=full (a credit survives a power cut), its three instances on one
// file; PostgreSQL is a cluster of the run's own with fsync and synchronous commits on. Each
// instance has cores of its own, PostgreSQL others and the clients the rest, when the machine has
// enough of them; the plan is printed first. HOSERUSH_BENCH_DIR picks the folder for the data
// (a disk, not tmpfs, or "durable" means nothing).
#include <signal.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <linux/magic.h>
#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "cores.hpp"
#include "http_load.hpp"
#include "postgres_cluster.hpp"

namespace {

using Json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// 3 threads of 16 connections make 48, each with a player of its own. Drive slices its requests by
// these counts, so it needs one request per connection.
constexpr int kClientThreads = 3;
constexpr int kConnectionsPerThread = 16;
constexpr int kConnections = kClientThreads * kConnectionsPerThread;
constexpr int kMostInstances = 3;
constexpr int kCoresPerInstance = 2;
constexpr int kPostgresCores = 4;
constexpr int kLeastClientCores = 2;
const char* const kCreditRule = "Bench Credit=BTC:1:0:0";
// Each credit adds 1, so a player's balance is the number of credits applied; Measure's check
// rests on that.
const char* const kCredit = R"({"args": {"amount": 1, "type": "Bench Credit", "symbol": "BTC"}})";
const char* const kBalance = R"({"args": {"symbol": "BTC"}})";

using hrbench::CpuList;

// Which cores each part runs on; empty lists when the machine is too small to keep them apart.
struct CorePlan {
    std::vector<std::string> instances;  // per instance
    std::string postgres;
    std::vector<int> clients;

    static CorePlan Make() {
        const std::vector<int> cores = hrbench::AllowedCores();
        CorePlan plan;
        const std::size_t servers = kMostInstances * kCoresPerInstance + kPostgresCores;
        if (cores.size() < servers + kLeastClientCores) return plan;
        auto take = [&, at = std::size_t{0}](std::size_t n) mutable {
            std::vector<int> out(cores.begin() + static_cast<std::ptrdiff_t>(at),
                                 cores.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
            return out;
        };
        for (int i = 0; i < kMostInstances; ++i) plan.instances.push_back(CpuList(take(2)));
        plan.postgres = CpuList(take(kPostgresCores));
        plan.clients = take(cores.size() - servers);
        return plan;
    }
    bool pinned() const { return !clients.empty(); }
    // The command line of a program on `cpus` (as it is when nothing is pinned).
    std::vector<std::string> On(const std::string& cpus, std::vector<std::string> argv) const {
        return hrbench::OnCores(pinned() ? cpus : "", std::move(argv));
    }
    void PinClientThread() const { hrbench::PinThread(clients); }
};

// One hoserush-server process, serving once it printed its address.
class Instance {
public:
    Instance(std::vector<std::string> argv, const std::string& log) : process_(argv, log) {
        const std::string line = process_.ReadLine(std::chrono::seconds(30));
        const auto colon = line.rfind(':');
        if (line.find("listening on") == std::string::npos || colon == std::string::npos)
            throw std::runtime_error("hoserush-server did not start, see " + log);
        port_ = std::stoi(line.substr(colon + 1));
    }
    // Lets the server shut down by itself and waits for it; process_'s own SIGKILL then finds
    // nothing to signal.
    ~Instance() { process_.Stop(SIGTERM); }
    int port() const { return port_; }

private:
    hrbench::ChildProcess process_;
    int port_ = 0;
};

struct Figures {
    double per_second = 0;
    double p50_ms = 0, p99_ms = 0;
};

// Every connection sends its request again as soon as its answer comes, for `warm` and then
// `measured`; only the second part counts. `answered` gets each connection's 200s in all.
Figures Drive(const CorePlan& plan, const std::vector<int>& ports,
              const std::vector<std::string>& requests, std::chrono::seconds warm,
              std::chrono::seconds measured, std::vector<std::uint64_t>* answered = nullptr) {
    const auto start = SteadyClock::now();
    // All threads share these two moments, so their counts cover the same span and can be added
    // up. Pinning and connecting use up part of the warm-up.
    const auto counted_from = start + warm, until = counted_from + measured;
    std::vector<std::vector<std::chrono::nanoseconds>> latencies(kClientThreads);
    // Each thread writes only its own slots, and they are read after the join, so no lock is
    // needed.
    std::vector<std::uint64_t> counted(kClientThreads, 0), per_connection(requests.size(), 0);
    std::vector<std::string> errors(kClientThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kClientThreads; ++t)
        threads.emplace_back([&, t] {
            // An exception leaving a thread's function would end the whole process, so it is
            // carried out as text.
            try {
                plan.PinClientThread();
            } catch (const std::exception& e) {
                errors[static_cast<std::size_t>(t)] = e.what();
                return;
            }
            const std::size_t first = static_cast<std::size_t>(t) * kConnectionsPerThread;
            // Rotated so that the connections of all threads go round-robin over the instances.
            std::vector<int> rotated(ports);
            // Thread 1 starts at connection 16; with 3 ports 16 % 3 = 1, so its list begins at
            // ports[1]. Connection c overall thus goes to ports[c % ports.size()], the instance
            // where Measure logged its player in.
            std::rotate(rotated.begin(),
                        rotated.begin() + static_cast<std::ptrdiff_t>(first % ports.size()),
                        rotated.end());
            hrbench::HttpLoad load(
                rotated,
                {requests.begin() + static_cast<std::ptrdiff_t>(first),
                 requests.begin() + static_cast<std::ptrdiff_t>(first + kConnectionsPerThread)});
            while (SteadyClock::now() < counted_from && load.Next()) {
            }
            // Throws away the warm-up's latencies; answers(i) still counts its answers.
            load.TakeLatencies();
            std::uint64_t n = 0;
            while (SteadyClock::now() < until && load.Next()) ++n;
            // Taken before Finish, so that answers drained after the deadline stay out of the
            // percentiles.
            latencies[static_cast<std::size_t>(t)] = load.TakeLatencies();
            // Answers still in flight must be waited for: the server may have applied their
            // credits already, and the balance check needs them in answers(i).
            load.Finish();
            counted[static_cast<std::size_t>(t)] = n;
            errors[static_cast<std::size_t>(t)] = load.error();
            for (std::size_t i = 0; i < kConnectionsPerThread; ++i)
                per_connection[first + i] = load.answers(i);
        });
    for (auto& t : threads) t.join();
    for (const auto& e : errors)
        if (!e.empty()) throw std::runtime_error(e);
    const double seconds = std::chrono::duration<double>(measured).count();
    std::vector<std::chrono::nanoseconds> all;
    std::uint64_t total = 0;
    for (int t = 0; t < kClientThreads; ++t) {
        all.insert(all.end(), latencies[static_cast<std::size_t>(t)].begin(),
                   latencies[static_cast<std::size_t>(t)].end());
        total += counted[static_cast<std::size_t>(t)];
    }
    if (all.empty()) throw std::runtime_error("no answer at all");
    // The sample at rank p * (size - 1), rounded down: of 200 samples, p50 is index 99 and p99
    // index 197. nth_element reorders `all` but keeps its samples, so it can be called again. An
    // empty `all` would wrap size - 1, hence the throw above.
    auto at = [&](double p) {
        auto k = static_cast<std::size_t>(p * static_cast<double>(all.size() - 1));
        std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
        return std::chrono::duration<double, std::milli>(all[k]).count();
    };
    if (answered) *answered = per_connection;
    return {static_cast<double>(total) / seconds, at(0.50), at(0.99)};
}

// Logs the player in on a connection of its own, creating the account when needed, and returns the
// ticket its requests carry. An unreachable server gives status 0 and throws as well.
std::string Ticket(int port, const std::string& custom_id) {
    auto answer = hrbench::HttpExchange(
        port,
        hrbench::HttpRequestText("POST", "/v1/login/custom-id", "",
                                 Json{{"custom_id", custom_id}, {"create_account", true}}.dump()));
    if (answer.status != 200) throw std::runtime_error("cannot log in " + custom_id);
    return Json::parse(answer.body).at("session_ticket");
}

struct Row {
    std::string store;
    int instances = 0;
    Figures reads, credits;
    std::string failure;
};

// One store behind `count` instances: credits first (then every balance is checked against the
// credits acknowledged on its connection), reads of those balances after.
Row Measure(const std::string& store, int count, const std::vector<std::string>& store_args,
            const CorePlan& plan, const fs::path& logs, std::chrono::seconds seconds) {
    Row row{store, count, {}, {}, {}};
    std::vector<std::unique_ptr<Instance>> instances;
    std::vector<int> ports;
    for (int i = 0; i < count; ++i) {
        std::vector<std::string> argv = {HOSERUSH_SERVER_EXE,
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--credit-rule",
                                         kCreditRule,
                                         "--call-limit",
                                         "off",
                                         "--login-limit",
                                         "off",
                                         "--account-limit",
                                         "off"};
        argv.insert(argv.end(), store_args.begin(), store_args.end());
        // The first one alone applies the migrations; the others find them applied.
        instances.push_back(std::make_unique<Instance>(
            plan.On(plan.pinned() ? plan.instances[static_cast<std::size_t>(i)] : "", argv),
            (logs / (store + "-" + std::to_string(count) + "-" + std::to_string(i) + ".log"))
                .string()));
        ports.push_back(instances.back()->port());
    }
    std::vector<std::string> tickets, credits, reads;
    for (int c = 0; c < kConnections; ++c) {
        const int port = ports[static_cast<std::size_t>(c) % ports.size()];
        tickets.push_back(Ticket(port, "bench-" + std::to_string(c)));
        credits.push_back(hrbench::HttpRequestText("POST", "/v1/functions/UpdateBalance",
                                                   tickets.back(), kCredit));
        reads.push_back(
            hrbench::HttpRequestText("POST", "/v1/functions/GetBalance", tickets.back(), kBalance));
    }
    const auto warm = std::chrono::seconds(1);
    std::vector<std::uint64_t> acknowledged;
    // Credits go first because the players start at zero in a new database: the balance must then
    // equal the credits acknowledged, warm-up and drain included.
    row.credits = Drive(plan, ports, credits, warm, seconds, &acknowledged);
    for (int c = 0; c < kConnections; ++c) {
        // From another instance than the one that credited, when there are several.
        const int port = ports[static_cast<std::size_t>(c + 1) % ports.size()];
        // With 3 instances, connection 5 was credited at ports[2] and is read at ports[0]; with
        // one, both are ports[0]. After 1200 acknowledged credits the balance must be exactly
        // 1200: less is a lost credit, more is one applied without an acknowledgement.
        auto answer = hrbench::HttpExchange(port, reads[static_cast<std::size_t>(c)]);
        const auto want = acknowledged[static_cast<std::size_t>(c)];
        if (answer.status != 200 ||
            Json::parse(answer.body).at("result").at("data").get<std::uint64_t>() != want)
            throw std::runtime_error("a balance is not its " + std::to_string(want) +
                                     " acknowledged credits: " + answer.body);
    }
    row.reads = Drive(plan, ports, reads, warm, seconds);
    return row;
}

std::string Fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Groups the digits in threes from the right: for 12345 a space goes in before index 2, where 3
// digits are left, giving "12 345". A minus sign would count as a digit, so v must not be
// negative.
std::string Rate(double v) {
    std::string digits = Fixed(v, 0), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

void PrintRow(const Row& r) {
    if (!r.failure.empty()) {
        std::printf("| %s | %d | not measured: %s | | | |\n", r.store.c_str(), r.instances,
                    r.failure.c_str());
        return;
    }
    std::printf("| %s | %d | %s | %s / %s | %s | %s / %s |\n", r.store.c_str(), r.instances,
                Rate(r.reads.per_second).c_str(), Fixed(r.reads.p50_ms, 2).c_str(),
                Fixed(r.reads.p99_ms, 2).c_str(), Rate(r.credits.per_second).c_str(),
                Fixed(r.credits.p50_ms, 2).c_str(), Fixed(r.credits.p99_ms, 2).c_str());
}

// Other work on the machine moves every figure; the run says how busy it was.
std::string LoadAverage() {
    // Only the first field, the one-minute average, is returned; the text is empty when the file
    // cannot be read.
    std::FILE* f = std::fopen("/proc/loadavg", "r");
    char buf[64] = "";
    if (f) {
        if (!std::fgets(buf, sizeof buf, f)) buf[0] = 0;
        std::fclose(f);
    }
    std::string text(buf);
    return text.substr(0, text.find(' '));
}

// Returns a new empty folder named after the process id, under HOSERUSH_BENCH_DIR, or under the
// system's temporary folder when that is unset or empty. Only this subfolder is cleared, never the
// chosen folder itself. A failed statfs just leaves the warning out.
fs::path DataFolder() {
    const char* chosen = std::getenv("HOSERUSH_BENCH_DIR");
    fs::path dir = fs::path(chosen && *chosen ? chosen : fs::temp_directory_path().string()) /
                   ("hoserush-bench-instances-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    struct statfs about {};
    if (::statfs(dir.c_str(), &about) == 0 && about.f_type == TMPFS_MAGIC)
        std::printf("warning: %s is tmpfs, where an fsync costs nothing\n", dir.c_str());
    return dir;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::chrono::seconds seconds(5);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::chrono::seconds(std::max(1, std::atoi(argv[++i])));
        } else {
            std::fprintf(stderr, "usage: %s [--seconds N]\n", argv[0]);
            return 2;
        }
    }
    const CorePlan plan = CorePlan::Make();
    const fs::path dir = DataFolder();
    std::printf("%u cores, load average %s; ", std::thread::hardware_concurrency(),
                LoadAverage().c_str());
    if (plan.pinned()) {
        std::printf("instances on cores %s | %s | %s, PostgreSQL on %s, clients on %s\n",
                    plan.instances[0].c_str(), plan.instances[1].c_str(), plan.instances[2].c_str(),
                    plan.postgres.c_str(), CpuList(plan.clients).c_str());
    } else {
        std::printf("too few to keep the parts apart: nothing pinned\n");
    }
    std::printf(
        "%d keep-alive connections from %d client threads, round-robin over the instances; "
        "%lld s measured after 1 s of warm-up per figure; data in %s\n"
        "reads: GetBalance; durable credits: UpdateBalance under a rule "
        "(SQLite db-synchronous=full, PostgreSQL fsync=on, synchronous_commit=on)\n\n",
        kConnections, kClientThreads, static_cast<long long>(seconds.count()), dir.c_str());
    std::printf(
        "| store | instances | reads/s | read p50 / p99 ms | durable credits/s | "
        "credit p50 / p99 ms |\n|---|---|---|---|---|---|\n");
    std::fflush(stdout);

    bool failed = false;
    auto run = [&](const std::string& store, int count, auto store_args) {
        Row row{store, count, {}, {}, {}};
        try {
            row = Measure(store, count, store_args(count), plan, dir, seconds);
        } catch (const std::exception& e) {
            row.failure = e.what();
            failed = true;
        }
        PrintRow(row);
        std::fflush(stdout);
    };
    for (int count : {1, kMostInstances})
        run("SQLite", count, [&](int n) {
            return std::vector<std::string>{
                "--db", (dir / ("sqlite-" + std::to_string(n) + ".db")).string(),
                "--db-synchronous", "full"};
        });
    for (int count : {1, kMostInstances}) {
        // A cluster afresh for each, so that both start from empty tables.
        std::optional<hrbench::PostgresCluster> cluster;
        run("PostgreSQL", count, [&](int n) {
            cluster.emplace(dir / ("postgres-" + std::to_string(n)), plan.postgres);
            return std::vector<std::string>{"--db-url", cluster->url()};
        });
    }
    std::printf("\nload average %s at the end\n", LoadAverage().c_str());
    if (failed) {
        std::printf("\nlogs kept in %s\n", dir.c_str());
        return 1;
    }
    fs::remove_all(dir);
    return 0;
}
