#pragma once
// Balances read lately, each kept with the store's commit stamp of its read. While the store's
// stamp is still that one, nothing was committed since by any connection or process, so the
// kept figure is the store's own and a read answers from memory with no store transaction. On
// a store without a stamp (PostgreSQL) nothing is kept.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "store/store.hpp"

namespace hoserush::server {

class KeptBalances {
public:
    // The balance of `player` in `currency` (BTC or ZLR) kept under `stamp`, if any.
    std::optional<std::int64_t> Find(const std::string& player, std::string_view currency,
                                     const CommitStamp& stamp);
    // Keeps a balance read from a snapshot at least as new as `stamp` (taken before the read).
    void Keep(const std::string& player, std::string_view currency, const CommitStamp& stamp,
              std::int64_t amount);

private:
    struct Kept {
        CommitStamp stamp{};
        std::int64_t amount = 0;
        bool valid = false;
    };
    using Entry = std::array<Kept, 2>;  // BTC, ZLR
    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::string, Entry> entries;
    };
    static constexpr std::size_t kShards = 16;
    static constexpr std::size_t kMaxPerShard = 8192;
    Shard& ShardOf(const std::string& player) {
        return shards_[std::hash<std::string>{}(player) % kShards];
    }
    std::array<Shard, kShards> shards_;
};

}  // namespace hoserush::server
