#pragma once
// What an operator watches: requests by route group and status, their latency, payouts settled,
// store errors and open connections, written in the Prometheus text format. Every count is a
// relaxed atomic, so a hook costs a few increments and no lock.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoserush::server {

// A request's group: the first part of its path that says what it does, never a player's name,
// so the label stays a short fixed list.
enum class RouteGroup : std::uint8_t {
    Login,
    Account,
    Statistics,
    Leaderboards,
    Inventory,
    Payouts,
    Functions,
    TournamentRuns,
    Verifier,
    Admin,
    Operations,
    DevServices,
    Other,
};
inline constexpr std::size_t kRouteGroups = 13;

RouteGroup RouteGroupOf(std::string_view target);
std::string_view RouteGroupName(RouteGroup group);

// A verifier as the store knows it at a scrape: its name (letters, digits and .-_+, checked at
// its claims), the runs it holds and its leases in a row that ran out without a verdict.
struct VerifierGauge {
    std::string name;
    std::int64_t leases = 0;
    std::int64_t lapses = 0;
};

class Metrics {
public:
    // Upper bounds of the latency buckets, in seconds; +Inf follows.
    static constexpr std::array<double, 14> kLatencyBounds = {
        0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
    // The statuses counted by name; any other is counted under its class ("2xx" ... "5xx").
    static constexpr std::array<int, 16> kStatuses = {200, 201, 204, 400, 401, 403, 404, 405,
                                                      408, 409, 413, 422, 429, 500, 502, 503};

    void ObserveRequest(RouteGroup group, int status, std::chrono::nanoseconds took);
    void PayoutSettled(bool paid);
    void PayoutUnsettled();
    void StoreFailed();
    std::uint64_t StoreErrors() const { return store_errors_.load(std::memory_order_relaxed); }

    // The listener's count of open connections, while one serves; none otherwise.
    void SetConnectionsSource(std::function<std::size_t()> source);

    // The exposition; `pending_payouts` is the store's count (every instance's), when it answered.
    // The gauges read from the store at the scrape, when it answered.
    std::string Render(std::optional<std::int64_t> pending_payouts,
                       std::optional<std::int64_t> waiting_runs = std::nullopt,
                       const std::vector<VerifierGauge>& verifiers = {}) const;

private:
    static constexpr std::size_t kStatusSlots = kStatuses.size() + 5;  // + 1xx..5xx
    static constexpr std::size_t kBuckets = kLatencyBounds.size() + 1;
    static std::size_t StatusSlot(int status);

    struct Group {
        std::array<std::atomic<std::uint64_t>, kStatusSlots> by_status{};
        std::array<std::atomic<std::uint64_t>, kBuckets> buckets{};  // not cumulative
        std::atomic<std::uint64_t> sum_ns{0};
    };
    // Threads count into shards of their own (by the order they first count), so that 64 of them
    // answering the same kind of request do not fight over one cache line; a page sums them.
    static constexpr std::size_t kShards = 16;
    struct alignas(64) Shard {
        std::array<Group, kRouteGroups> groups{};
    };
    struct Totals;
    Totals Sum() const;
    std::array<Shard, kShards> shards_{};
    std::atomic<std::uint64_t> paid_{0};
    std::atomic<std::uint64_t> failed_{0};
    std::atomic<std::uint64_t> unsettled_{0};
    std::atomic<std::uint64_t> store_errors_{0};
    mutable std::mutex source_mutex_;
    std::function<std::size_t()> connections_;
};

}  // namespace hoserush::server
