#pragma once
// Token buckets keyed by text (an address, a player): how often a caller may knock before it
// is told to come back later.
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "hoserush/server/server.hpp"
#include "timeutil.hpp"

namespace hoserush::server {

struct Admission {
    bool served = false;
    std::chrono::nanoseconds retry_after{0};  // when refused: until the next token is back
};

// Each bucket is kept as the moment it is full again (the generic cell rate algorithm): one
// number per key, and whether a bucket is full again needs no rate. Sharded by key; at most
// `max_keys` buckets, so a flood of new keys never grows the table.
class RateLimiter {
public:
    static constexpr std::size_t kDefaultMaxKeys = 65536;
    explicit RateLimiter(std::size_t max_keys = kDefaultMaxKeys);

    // Takes one token from `key`'s bucket. A limit with count 0 serves everything.
    Admission Take(const std::string& key, const RateLimit& limit, TimePoint now);
    // Gives back a token taken for a call that turned out not to count.
    void Give(const std::string& key, const RateLimit& limit, TimePoint now);
    std::size_t Size();  // buckets held

private:
    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::string, std::int64_t> full_at;  // ns since the epoch
    };
    static constexpr std::size_t kShards = 16;
    Shard& ShardOf(const std::string& key) {
        return shards_[std::hash<std::string>{}(key) % kShards];
    }
    // Makes room for one more bucket: first drops those full again, then the fullest.
    void MakeRoom(Shard& shard, std::int64_t now);

    std::size_t max_per_shard_;
    std::array<Shard, kShards> shards_;
};

// One table per limit, so that a flood of one kind never evicts the buckets of another.
struct Limiters {
    RateLimiter logins;
    RateLimiter accounts;
    RateLimiter calls;
    RateLimiter directory_writes;
    RateLimiter recipe_reads;
    RateLimiter operator_calls;
    RateLimiter operator_failures;
};

// The key of a peer address: IPv4 as it is; IPv6 by its /64, the block one subscriber gets, so
// that walking through one's own addresses does not buy fresh buckets.
std::string AddressKey(std::string_view address);

// Whole seconds for Retry-After, at least 1.
std::int64_t RetryAfterSeconds(std::chrono::nanoseconds wait);

// nullopt when the limit can be served; otherwise why not.
std::optional<std::string> CheckRateLimit(const RateLimit& limit);
// Throws std::runtime_error naming the first limit that cannot be served.
void CheckLimitSettings(const LimitSettings& limits);

}  // namespace hoserush::server
