/*
 * Keeps balances in memory by player and currency, each with the commit stamp it was read under.
 * Find answers only for an equal stamp, so outdated entries need no removal.
 */
#include "economy/kept_balances.hpp"

namespace hoserush::server {
namespace {

std::size_t SlotOf(std::string_view currency) {
    // Every currency but BTC shares slot 1, so callers must pass only the two known ones.
    return currency == "BTC" ? 0 : 1;
}

}  // namespace

std::optional<std::int64_t> KeptBalances::Find(const std::string& player, std::string_view currency,
                                               const CommitStamp& stamp) {
    Shard& shard = ShardOf(player);
    std::lock_guard lock(shard.mutex);
    auto it = shard.entries.find(player);
    if (it == shard.entries.end()) return std::nullopt;
    const Kept& kept = it->second[SlotOf(currency)];
    // Keeping one currency creates both slots; `valid` tells the unfilled one from a real balance
    // of 0.
    if (!kept.valid || kept.stamp != stamp) return std::nullopt;
    return kept.amount;
}

void KeptBalances::Keep(const std::string& player, std::string_view currency,
                        const CommitStamp& stamp, std::int64_t amount) {
    Shard& shard = ShardOf(player);
    std::lock_guard lock(shard.mutex);
    // Crude but bounded, as the session cache: a full shard starts over.
    if (shard.entries.size() >= kMaxPerShard && !shard.entries.count(player)) shard.entries.clear();
    shard.entries[player][SlotOf(currency)] = {stamp, amount, true};
}

}  // namespace hoserush::server
