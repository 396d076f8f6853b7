/*
 * Counts requests, payout outcomes and store failures in atomics and writes them as Prometheus
 * text. Each thread that reports requests is given one shard and adds to it, which keeps threads
 * from contending for the same counters; Render adds the shards up when asked. Everything is
 * counted with relaxed order, so a report made under load may hold one part of a request's figures
 * and not yet another. Only the source of the connection count is behind a mutex.
 */
#include "metrics.hpp"

#include <algorithm>
#include <cstdio>

namespace hoserush::server {
namespace {

// Indexed by the value of RouteGroup, so the order must follow the enum. A list that is too short
// still compiles and leaves empty names at its end.
constexpr std::array<std::string_view, kRouteGroups> kGroupNames = {
    "login", "account",  "statistics", "leaderboards", "inventory", "payouts", "functions",
    "runs",  "verifier", "admin",      "operations",   "dev",       "other"};

// Matches whole path segments: "/v1/login" and "/v1/login/x" are under "/v1/login", "/v1/logins"
// is not.
bool Under(std::string_view path, std::string_view prefix) {
    return path.substr(0, prefix.size()) == prefix &&
           (path.size() == prefix.size() || path[prefix.size()] == '/');
}

std::string Seconds(double value) {
    char text[32];
    // Nine significant digits, without trailing zeros: 0.25 stays "0.25" and 1234567.891 becomes
    // "1234567.89". The longest result fits the buffer with room to spare.
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

}  // namespace

RouteGroup RouteGroupOf(std::string_view target) {
    // Without a '?' find gives npos and substr keeps the whole target.
    std::string_view path = target.substr(0, target.find('?'));
    struct Prefix {
        std::string_view path;
        RouteGroup group;
    };
    static constexpr Prefix kPrefixes[] = {
        {"/v1/login", RouteGroup::Login},
        {"/v1/account", RouteGroup::Account},
        {"/v1/statistics", RouteGroup::Statistics},
        {"/v1/leaderboards", RouteGroup::Leaderboards},
        {"/v1/inventory", RouteGroup::Inventory},
        {"/v1/payouts", RouteGroup::Payouts},
        {"/v1/functions", RouteGroup::Functions},
        {"/v1/tournament-runs", RouteGroup::TournamentRuns},
        {"/v1/verifier", RouteGroup::Verifier},
        {"/v1/admin", RouteGroup::Admin},
        {"/health", RouteGroup::Operations},
        {"/ready", RouteGroup::Operations},
        {"/metrics", RouteGroup::Operations},
        {"/dev", RouteGroup::DevServices},
    };
    // The first match wins. None of these prefixes lies under another, so their order is free; one
    // that did would have to stand before its parent.
    for (const Prefix& p : kPrefixes)
        if (Under(path, p.path)) return p.group;
    // Unknown paths share one group, so made-up targets cannot add new series to the report.
    return RouteGroup::Other;
}

std::string_view RouteGroupName(RouteGroup group) {
    return kGroupNames[static_cast<std::size_t>(group)];
}

// A listed status has its own slot; the rest share one per class, after the listed ones. This
// needs kStatusSlots to be at least kStatuses.size() + 5.
std::size_t Metrics::StatusSlot(int status) {
    auto it = std::find(kStatuses.begin(), kStatuses.end(), status);
    if (it != kStatuses.end()) return static_cast<std::size_t>(it - kStatuses.begin());
    // The clamp keeps odd values inside the array: 0 counts as class 1 and 700 as class 5.
    const int klass = std::clamp(status / 100, 1, 5);
    return kStatuses.size() + static_cast<std::size_t>(klass - 1);
}

// Plain numbers, as one Totals belongs to one call. The braces matter: they zero the arrays that
// Sum adds into.
struct Metrics::Totals {
    std::array<std::array<std::uint64_t, kStatusSlots>, kRouteGroups> by_status{};
    std::array<std::array<std::uint64_t, kBuckets>, kRouteGroups> buckets{};
    std::array<std::uint64_t, kRouteGroups> sum_ns{};
};

// Reads each counter on its own while others may be adding, so the result is no snapshot of a
// single moment.
Metrics::Totals Metrics::Sum() const {
    Totals t;
    for (const Shard& shard : shards_)
        for (std::size_t gi = 0; gi < kRouteGroups; ++gi) {
            const Group& g = shard.groups[gi];
            for (std::size_t s = 0; s < kStatusSlots; ++s)
                t.by_status[gi][s] += g.by_status[s].load(std::memory_order_relaxed);
            for (std::size_t b = 0; b < kBuckets; ++b)
                t.buckets[gi][b] += g.buckets[b].load(std::memory_order_relaxed);
            t.sum_ns[gi] += g.sum_ns.load(std::memory_order_relaxed);
        }
    return t;
}

void Metrics::ObserveRequest(RouteGroup group, int status, std::chrono::nanoseconds took) {
    static std::atomic<std::size_t> next_shard{0};
    // Picked once per thread, on its first request, by taking turns. Threads beyond kShards share
    // a shard, which is why its counters are still atomic.
    thread_local const std::size_t shard = next_shard.fetch_add(1) % kShards;
    Group& g = shards_[shard].groups[static_cast<std::size_t>(group)];
    g.by_status[StatusSlot(status)].fetch_add(1, std::memory_order_relaxed);
    const double seconds = std::chrono::duration<double>(took).count();
    // Finds the first bound not below the time, so a time equal to a bound counts under it, as
    // "le" demands. With bounds 0.1 and 0.5, a time of 0.1 goes to bucket 0, 0.3 to 1 and 0.9 to
    // 2, the one past the last bound. The bounds must be sorted.
    const auto bound = std::lower_bound(kLatencyBounds.begin(), kLatencyBounds.end(), seconds);
    g.buckets[static_cast<std::size_t>(bound - kLatencyBounds.begin())].fetch_add(
        1, std::memory_order_relaxed);
    // A negative duration adds nothing; cast to unsigned as it is, it would add a number near
    // 2^64.
    g.sum_ns.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(0, took.count())),
                       std::memory_order_relaxed);
}

// Takes final outcomes only; an attempt that ended without one goes to PayoutUnsettled.
void Metrics::PayoutSettled(bool paid) {
    (paid ? paid_ : failed_).fetch_add(1, std::memory_order_relaxed);
}

// Counts attempts, not payouts, so one payout can add to it several times.
void Metrics::PayoutUnsettled() {
    unsettled_.fetch_add(1, std::memory_order_relaxed);
}

void Metrics::StoreFailed() {
    store_errors_.fetch_add(1, std::memory_order_relaxed);
}

void Metrics::SetConnectionsSource(std::function<std::size_t()> source) {
    // Render calls the source under this same lock. Once this returns, the previous source is
    // neither running nor called again, so what it refers to may go away. An empty function takes
    // the gauge out of the report.
    std::lock_guard lock(source_mutex_);
    connections_ = std::move(source);
}

// The store's figures are handed in by the caller. One without a value is left out altogether, so
// that "not known" does not read as 0.
std::string Metrics::Render(std::optional<std::int64_t> pending_payouts,
                            std::optional<std::int64_t> waiting_runs,
                            const std::vector<VerifierGauge>& verifiers) const {
    auto load = [](const std::atomic<std::uint64_t>& a) {
        return std::to_string(a.load(std::memory_order_relaxed));
    };
    // Summed once, so the request counts and the histogram below come from the same reading.
    const Totals totals = Sum();
    std::string out;
    out.reserve(16384);
    out +=
        "# HELP hoserush_requests_total Requests answered, by route group and status.\n"
        "# TYPE hoserush_requests_total counter\n";
    for (std::size_t gi = 0; gi < kRouteGroups; ++gi) {
        for (std::size_t s = 0; s < kStatusSlots; ++s) {
            const std::uint64_t n = totals.by_status[gi][s];
            // A pair of group and status not seen yet gets no line, which keeps the report short.
            if (n == 0) continue;
            // Undoes StatusSlot: the fourth slot after the listed statuses becomes "4xx".
            const std::string status = s < kStatuses.size()
                                           ? std::to_string(kStatuses[s])
                                           : std::to_string(s - kStatuses.size() + 1) + "xx";
            out += "hoserush_requests_total{group=\"";
            out += kGroupNames[gi];
            out += "\",status=\"" + status + "\"} " + std::to_string(n) + "\n";
        }
    }
    out +=
        "# HELP hoserush_request_duration_seconds Time from a request's arrival at the server "
        "to its answer, by route group.\n"
        "# TYPE hoserush_request_duration_seconds histogram\n";
    for (std::size_t gi = 0; gi < kRouteGroups; ++gi) {
        std::uint64_t total = 0;
        for (std::uint64_t n : totals.buckets[gi]) total += n;
        if (total == 0) continue;
        const std::string group = "group=\"" + std::string(kGroupNames[gi]) + "\"";
        std::uint64_t cumulative = 0;
        for (std::size_t b = 0; b < kBuckets; ++b) {
            // Each request was counted in one bucket only, while the format wants every bucket to
            // include those below it: counts of 3, 2 and 1 are written as 3, 5 and 6.
            cumulative += totals.buckets[gi][b];
            const std::string le = b < kLatencyBounds.size() ? Seconds(kLatencyBounds[b]) : "+Inf";
            out += "hoserush_request_duration_seconds_bucket{" + group + ",le=\"" + le + "\"} " +
                   std::to_string(cumulative) + "\n";
        }
        out += "hoserush_request_duration_seconds_sum{" + group + "} " +
               Seconds(static_cast<double>(totals.sum_ns[gi]) / 1e9) + "\n";
        // Taken from the buckets rather than from the status counts, so it equals the "+Inf"
        // bucket even while requests are being counted.
        out += "hoserush_request_duration_seconds_count{" + group + "} " +
               std::to_string(cumulative) + "\n";
    }
    // Unlike the request series, these are written from the start, at 0, so the first settlement
    // shows up as an increase.
    out +=
        "# HELP hoserush_payouts_settled_total Payouts and wallet deposits this instance settled, "
        "by outcome.\n"
        "# TYPE hoserush_payouts_settled_total counter\n"
        "hoserush_payouts_settled_total{status=\"paid\"} " +
        load(paid_) +
        "\n"
        "hoserush_payouts_settled_total{status=\"failed\"} " +
        load(failed_) + "\n";
    out +=
        "# HELP hoserush_payout_attempts_unsettled_total Payout attempts without the "
        "provider's word (timeout, lost answer, server error); sent again later.\n"
        "# TYPE hoserush_payout_attempts_unsettled_total counter\n"
        "hoserush_payout_attempts_unsettled_total " +
        load(unsettled_) + "\n";
    if (pending_payouts) {
        out +=
            "# HELP hoserush_payouts_pending Payouts waiting for the provider's word, in the "
            "store (the same for every instance).\n"
            "# TYPE hoserush_payouts_pending gauge\n"
            "hoserush_payouts_pending " +
            std::to_string(*pending_payouts) + "\n";
    }
    if (waiting_runs) {
        out +=
            "# HELP hoserush_runs_waiting Tournament runs uploaded and not verified yet (queued or "
            "being re-played), in the store; growing means too few verifiers.\n"
            "# TYPE hoserush_runs_waiting gauge\n"
            "hoserush_runs_waiting " +
            std::to_string(*waiting_runs) + "\n";
    }
    if (!verifiers.empty()) {
        // Two texts are built side by side because the lines of one metric must stay together
        // under its own HELP and TYPE.
        std::string leases =
            "# HELP hoserush_verifier_leases Tournament runs leased to each verifier (by the name "
            "its process gives itself), of those that claimed in the last hour.\n"
            "# TYPE hoserush_verifier_leases gauge\n";
        std::string lapses =
            "# HELP hoserush_verifier_lapses Leases in a row that ran out without a verdict, by "
            "verifier; past verifier-max-lapses it gets no runs for verifier-rest.\n"
            "# TYPE hoserush_verifier_lapses gauge\n";
        for (const VerifierGauge& v : verifiers) {
            const std::string label = "{verifier=\"" + v.name + "\"} ";
            leases += "hoserush_verifier_leases" + label + std::to_string(v.leases) + "\n";
            lapses += "hoserush_verifier_lapses" + label + std::to_string(v.lapses) + "\n";
        }
        out += leases + lapses;
    }
    out +=
        "# HELP hoserush_store_errors_total Store operations that failed.\n"
        "# TYPE hoserush_store_errors_total counter\n"
        "hoserush_store_errors_total " +
        load(store_errors_) + "\n";
    // Held until the return, with the source called under it: a source that called
    // SetConnectionsSource on this object would lock the mutex twice. Taking it this late keeps
    // that call from waiting for the rest of the report.
    std::lock_guard lock(source_mutex_);
    if (connections_) {
        out +=
            "# HELP hoserush_connections_open Connections open on the listener.\n"
            "# TYPE hoserush_connections_open gauge\n"
            "hoserush_connections_open " +
            std::to_string(connections_()) + "\n";
    }
    return out;
}

}  // namespace hoserush::server
