#pragma once
// Shared by the server benchmarks: scratch folders, read latencies, memory, and putting the
// in-process server and its clients on separate cores.
//
// HOSERUSH_BENCH_SERVER_CPUS=0,1 keeps the in-process server's threads (created while the
// creating thread is pinned there) on those cores and the benchmark's clients on the other
// cores the process may use (or on HOSERUSH_BENCH_CLIENT_CPUS).
#include <sched.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "keep_alive_connection.hpp"

namespace hrbench {

inline std::filesystem::path BenchDir(const std::string& name) {
    auto dir = std::filesystem::temp_directory_path() /
               ("hoserush-bench-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Read latencies from many threads at once, in buckets 2 % wide from 0.1 µs to about 4 s.
class LatencyHistogram {
public:
    void Reset() {
        for (auto& b : buckets_) b.store(0, std::memory_order_relaxed);
    }
    void Record(std::chrono::steady_clock::duration d) {
        double us = std::chrono::duration<double, std::micro>(d).count();
        std::size_t i = 0;
        if (us > kMin)
            i = std::min(kBuckets - 1,
                         static_cast<std::size_t>(std::log(us / kMin) / std::log(kRatio)) + 1);
        buckets_[i].fetch_add(1, std::memory_order_relaxed);
    }
    // The upper edge of the bucket that holds the p-th fraction of the samples, in µs.
    double Percentile(double p) const {
        std::uint64_t total = 0;
        for (const auto& b : buckets_) total += b.load(std::memory_order_relaxed);
        if (total == 0) return 0;
        auto target = static_cast<std::uint64_t>(std::ceil(p * static_cast<double>(total)));
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < kBuckets; ++i) {
            seen += buckets_[i].load(std::memory_order_relaxed);
            if (seen >= std::max<std::uint64_t>(1, target)) return kMin * std::pow(kRatio, i);
        }
        return kMin * std::pow(kRatio, kBuckets - 1);
    }

private:
    static constexpr double kMin = 0.1;
    static constexpr double kRatio = 1.02;
    static constexpr std::size_t kBuckets = 900;
    std::array<std::atomic<std::uint64_t>, kBuckets> buckets_{};
};

// This process's resident memory (or another's, by its pid) now (VmRSS) or at its highest
// (VmHWM), in MB.
inline double ResidentMegabytes(const char* field = "VmRSS:", pid_t pid = 0) {
    std::ifstream status(pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            double kb = 0;
            status >> kb;
            return kb / 1024.0;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// "0,1" or "0-3,8" as a set of cores.
inline cpu_set_t ParseCpus(const std::string& list) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        std::string part = list.substr(at, end - at);
        std::size_t dash = part.find('-');
        int first = std::stoi(part.substr(0, dash));
        int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
        for (int c = first; c <= last; ++c) CPU_SET(c, &set);
        at = end + 1;
    }
    return set;
}

class CorePlan {
public:
    static CorePlan& Get() {
        static CorePlan plan;
        return plan;
    }
    bool Split() const { return split_; }
    // The calling thread, and the threads it starts from now on, run on the server's cores.
    void EnterServer() const {
        if (split_) Pin(server_);
    }
    void EnterClients() const {
        if (split_) Pin(clients_);
    }

private:
    CorePlan() {
        const char* server = std::getenv("HOSERUSH_BENCH_SERVER_CPUS");
        if (!server || !*server) return;
        server_ = ParseCpus(server);
        if (const char* clients = std::getenv("HOSERUSH_BENCH_CLIENT_CPUS")) {
            clients_ = ParseCpus(clients);
        } else {
            sched_getaffinity(0, sizeof clients_, &clients_);
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &server_)) CPU_CLR(c, &clients_);
        }
        if (CPU_COUNT(&clients_) == 0)
            throw std::runtime_error("no cores left for the clients beside the server's");
        split_ = true;
    }
    static void Pin(const cpu_set_t& set) {
        if (sched_setaffinity(0, sizeof set, &set) != 0)
            throw std::runtime_error("cannot pin to the cores asked for");
    }
    bool split_ = false;
    cpu_set_t server_{};
    cpu_set_t clients_{};
};

// Writes from `clients` keep-alive connections, each on a thread of its own, as fast as the server
// answers them; `write` sends one from client `index` and says whether it was accepted.
class Storm {
public:
    using Write = std::function<bool(KeepAliveConnection&, int index)>;
    Storm(int port, int clients, Write write) : start_(std::chrono::steady_clock::now()) {
        for (int t = 0; t < clients; ++t)
            threads_.emplace_back([this, port, t, write] {
                KeepAliveConnection client("127.0.0.1", port);
                while (!stop_) {
                    if (write(client, t))
                        ++writes_;
                    else
                        failed_ = true;
                }
            });
    }
    ~Storm() { Stop(); }
    void Stop() {
        if (stop_.exchange(true)) return;
        for (auto& t : threads_) t.join();
        seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    double WritesPerSecond() const { return static_cast<double>(writes_.load()) / seconds_; }
    bool Failed() const { return failed_; }

private:
    std::chrono::steady_clock::time_point start_;
    std::atomic<bool> stop_{false}, failed_{false};
    std::atomic<std::int64_t> writes_{0};
    double seconds_ = 1;
    std::vector<std::thread> threads_;
};

}  // namespace hrbench
