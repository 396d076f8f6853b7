/*
 * Limits calls per key with token buckets, each stored as one number: the time at which it will be
 * full again. Take moves that time one token later, or refuses when it would lie more than a full
 * burst ahead, and Give moves it back. A key without an entry counts as full, which is why full
 * buckets can be erased at any time. Keys are spread over shards with a mutex each, and MakeRoom
 * relies on its caller holding that mutex.
 */
#include "rate_limit.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace hoserush::server {
namespace {

// At this count per second a token still takes 1000 ns, so the interval does not round down to
// zero.
constexpr std::int64_t kMaxCount = 1'000'000;
// The largest capacity, one token an hour with this burst, is 3.6e12 ns times 1e6, or 3.6e18,
// which fits a signed 64-bit integer.
constexpr std::int64_t kMaxBurst = 1'000'000;

std::int64_t Nanos(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The time one token takes to come back.
std::int64_t Interval(const RateLimit& limit) {
    // The division rounds down: 7 per second gives 142857142 ns. The count must not be zero, so
    // Take and Give return before calling this.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(limit.per).count() / limit.count;
}

}  // namespace

RateLimiter::RateLimiter(std::size_t max_keys)
    : max_per_shard_(std::max<std::size_t>(1, max_keys / kShards)) {}

Admission RateLimiter::Take(const std::string& key, const RateLimit& limit, TimePoint now) {
    if (limit.count <= 0) return {true, {}};
    const std::int64_t t = Nanos(now);
    const std::int64_t interval = Interval(limit);
    const std::int64_t capacity = limit.burst * interval;
    Shard& shard = ShardOf(key);
    std::lock_guard lock(shard.mutex);
    auto it = shard.full_at.find(key);
    std::int64_t full_at = it == shard.full_at.end() ? t : std::max(it->second, t);
    // A clock set back must not leave a bucket owing more than it can ever hold.
    full_at = std::min(full_at, t + capacity);
    const std::int64_t next = full_at + interval;
    // With 60 a minute and a burst of 5, the interval is 1 s and the capacity 5 s. Five calls at
    // once bring next to t + 5 s and pass; the sixth would reach t + 6 s and is told to wait 1 s.
    // A refusal stores nothing, so retrying early does not lengthen the wait.
    if (next - t > capacity) return {false, std::chrono::nanoseconds(next - capacity - t)};
    if (it != shard.full_at.end()) {
        it->second = next;
    } else {
        if (shard.full_at.size() >= max_per_shard_) MakeRoom(shard, t);
        shard.full_at.emplace(key, next);
    }
    return {true, {}};
}

// Returns one token taken earlier. The limit must be the one Take was given, or the interval
// subtracted differs from the one added.
void RateLimiter::Give(const std::string& key, const RateLimit& limit, TimePoint now) {
    if (limit.count <= 0) return;
    Shard& shard = ShardOf(key);
    std::lock_guard lock(shard.mutex);
    auto it = shard.full_at.find(key);
    if (it == shard.full_at.end()) return;  // dropped meanwhile: it is full anyway
    it->second -= Interval(limit);
    if (it->second <= Nanos(now)) shard.full_at.erase(it);
}

// Shards are locked one after another, so under load the sum need not match any single moment.
std::size_t RateLimiter::Size() {
    std::size_t n = 0;
    for (Shard& shard : shards_) {
        std::lock_guard lock(shard.mutex);
        n += shard.full_at.size();
    }
    return n;
}

void RateLimiter::MakeRoom(Shard& shard, std::int64_t now) {
    // A bucket that is full again is the same as no bucket: dropping it forgets nothing.
    std::erase_if(shard.full_at, [now](const auto& entry) { return entry.second <= now; });
    if (shard.full_at.size() < max_per_shard_) return;
    // Every bucket is in use: drop the eighth closest to full, which forgets the least, and
    // leaves room for many new keys before the next sweep.
    using Entry = std::unordered_map<std::string, std::int64_t>::iterator;
    std::vector<Entry> entries;
    entries.reserve(shard.full_at.size());
    for (auto it = shard.full_at.begin(); it != shard.full_at.end(); ++it) entries.push_back(it);
    // Of 8000 entries 1000 go, of 5 just one; at least one must go for the new key to fit.
    std::size_t drop = std::max<std::size_t>(1, entries.size() / 8);
    // Puts the drop entries with the earliest times in front without sorting the rest.
    std::nth_element(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(drop - 1),
                     entries.end(), [](Entry a, Entry b) { return a->second < b->second; });
    // Erasing from an unordered_map invalidates only the erased iterator, so the remaining ones
    // stay usable.
    for (std::size_t i = 0; i < drop; ++i) shard.full_at.erase(entries[i]);
}

// An IPv6 address is reduced to its first 64 bits, so hosts of one network share a bucket. An IPv4
// address mapped into IPv6 becomes plain IPv4 text and gets the same key in both forms. Text that
// is not IPv6 is returned unchanged.
std::string AddressKey(std::string_view address) {
    std::string text(address);
    unsigned char bytes[16];
    if (::inet_pton(AF_INET6, text.c_str(), bytes) != 1) return text;
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    char out[INET6_ADDRSTRLEN];
    if (std::memcmp(bytes, kMapped, sizeof kMapped) == 0 &&
        ::inet_ntop(AF_INET, bytes + 12, out, sizeof out))
        return out;
    std::memset(bytes + 8, 0, 8);
    if (!::inet_ntop(AF_INET6, bytes, out, sizeof out)) return text;
    return std::string(out) + "/64";
}

std::int64_t RetryAfterSeconds(std::chrono::nanoseconds wait) {
    // Rounded up, since 1.2 s given as 1 would bring the caller back too early; a wait of zero
    // still becomes 1.
    auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    return std::max<std::int64_t>(1, seconds);
}

std::optional<std::string> CheckRateLimit(const RateLimit& limit) {
    // A count of 0 turns the limit off, so its period and burst are not checked.
    if (limit.count == 0) return std::nullopt;
    if (limit.count < 0 || limit.count > kMaxCount)
        return "the count must be 0 (no limit) to " + std::to_string(kMaxCount);
    using std::chrono::seconds;
    if (limit.per != seconds(1) && limit.per != seconds(60) && limit.per != seconds(3600))
        return std::string("the period must be a second, a minute or an hour");
    if (limit.burst < 1 || limit.burst > kMaxBurst)
        return "the burst must be 1 to " + std::to_string(kMaxBurst);
    return std::nullopt;
}

void CheckLimitSettings(const LimitSettings& limits) {
    const std::pair<const char*, const RateLimit*> named[] = {
        {"login limit", &limits.logins_per_address},
        {"account limit", &limits.accounts_per_address},
        {"call limit", &limits.calls_per_player},
        {"directory write limit", &limits.directory_writes_per_address},
        {"recipe limit", &limits.recipe_reads_per_player},
        {"operator limit", &limits.operator_calls_per_address},
        {"operator failure limit", &limits.operator_failures_per_address}};
    for (const auto& [name, limit] : named)
        if (auto why = CheckRateLimit(*limit))
            throw std::runtime_error(std::string("bad ") + name + ": " + *why);
    if (limits.directory_max_bytes < 64)
        throw std::runtime_error("the directory record limit must be at least 64 bytes");
}

}  // namespace hoserush::server
