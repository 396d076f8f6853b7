#pragma once
// Leaderboard reads. Positions come from an in-memory rank index per board, because counting
// rows ahead of a player in SQL costs milliseconds at 100 000 players. The index is only a cache:
// each board carries a version in the store, and an index older than the store is rebuilt, so
// several server instances stay correct. Changes made by this instance are applied in place.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "store.hpp"

namespace hoserush::server {

struct RankedEntry {
    std::int64_t position = 0;
    BoardEntry entry;
};

// One board's order (value high to low, then seq low to high) in blocks of a few hundred, so
// both a position lookup and an update cost about the square root of the board's size.
class RankIndex {
public:
    void Assign(const std::vector<BoardEntry>& sorted);
    void Apply(const BoardChange& change);
    std::optional<std::int64_t> PositionOf(const std::string& player) const;
    std::vector<RankedEntry> Range(std::int64_t start, std::int64_t count) const;
    std::int64_t Size() const { return size_; }

private:
    void Insert(const BoardEntry& entry);
    void Erase(const BoardEntry& entry);
    std::size_t BlockFor(const BoardEntry& entry) const;

    std::vector<std::vector<BoardEntry>> blocks_;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> keys_;  // player -> value, seq
    std::int64_t size_ = 0;
};

class Leaderboards {
public:
    explicit Leaderboards(Store& store) : store_(store) {}

    // Raises a statistic inside `tx` and keeps the index in step once the change commits.
    void Raise(Tx& tx, const std::string& player, const std::string& name, std::int64_t period,
               std::int64_t value, std::int64_t at_ms);
    std::vector<RankedEntry> Top(const std::string& name, std::int64_t period, std::int64_t start,
                                 std::int64_t count);
    std::vector<RankedEntry> AroundPlayer(const std::string& name, std::int64_t period,
                                          const std::string& player, std::int64_t count);

private:
    struct Board {
        std::shared_mutex mutex;
        std::int64_t version = -1;  // nothing loaded yet
        RankIndex index;
    };
    using Key = std::pair<std::string, std::int64_t>;
    std::shared_ptr<Board> Current(const std::string& name, std::int64_t period);
    std::shared_ptr<Board> Cached(const Key& key, bool create);

    Store& store_;
    std::mutex boards_mutex_;
    std::map<Key, std::shared_ptr<Board>> boards_;
};

}  // namespace hoserush::server
