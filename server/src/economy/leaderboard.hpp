#pragma once
// Leaderboard reads. Positions come from an in-memory rank index per board, because counting
// rows ahead of a player in SQL costs milliseconds at 100 000 players. The index is only a cache:
// each board carries a version in the store, and a row's seq is the version that wrote it, so an
// index at version v catches up to the store's version V by applying the rows with seq > v. The
// commit hook of this instance applies its own changes the same way, one version at a time.
// Several server instances on one store stay correct: another instance's writes arrive as a delta.
// A read whose store stamp (Store::Stamp) is the one the board and the names were last checked
// under needs no store transaction: nothing was committed anywhere since.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/store.hpp"

namespace hoserush::server {

struct RankedEntry {
    std::int64_t position = 0;
    BoardEntry entry;
    std::optional<std::string> display_name;  // filled by Leaderboards, not by RankIndex
};

// One board's order (value high to low, then seq low to high) in blocks of a few hundred, so
// both a position lookup and an update cost about the square root of the board's size. Players
// are kept once, in a table of slots; the blocks hold only (value, seq, slot).
class RankIndex {
public:
    // `sorted` is in board order with one entry per player; its ids are moved out.
    void Assign(std::vector<BoardEntry>&& sorted);
    // The player's entry becomes `entry` (a new player is added). Applying the same entry again
    // changes nothing, so a change seen twice is harmless.
    void Put(const BoardEntry& entry);
    void Apply(const BoardChange& change) { Put(change.after); }
    std::optional<std::int64_t> PositionOf(const std::string& player) const;
    // The player's value, without a position.
    std::optional<std::int64_t> ValueOf(const std::string& player) const;
    std::vector<RankedEntry> Range(std::int64_t start, std::int64_t count) const;
    std::int64_t Size() const { return static_cast<std::int64_t>(ids_.size()); }

private:
    struct Ranked {
        std::int64_t value;
        std::int64_t seq;
        std::uint32_t slot;
    };
    static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;

    std::uint32_t FindSlot(const std::string& player) const;
    std::uint32_t AddSlot(const std::string& player);
    void Rehash(std::size_t size);
    std::size_t BlockFor(const Ranked& entry) const;
    void Insert(const Ranked& entry);
    void Erase(const Ranked& entry);

    // The block sizes as a Fenwick tree, so the entries ahead of a block are counted in
    // log(blocks) steps: a player in the middle of a million is otherwise a walk of a thousand
    // blocks. A block added, removed or merged rebuilds it; that is one change in hundreds.
    void CountBlocks();
    void Counted(std::size_t block, std::int64_t delta);
    std::int64_t EntriesBefore(std::size_t block) const;
    // The block holding `position` (< Size()), and the entries in the blocks before it.
    std::size_t BlockAt(std::int64_t position, std::int64_t& before) const;

    std::vector<std::vector<Ranked>> blocks_;
    std::vector<std::int64_t> counts_;  // Fenwick tree of block sizes, 1-based
    std::vector<std::string> ids_;      // slot -> player
    std::vector<Ranked> current_;       // slot -> the player's entry in the blocks
    std::vector<std::uint32_t> table_;  // open addressing: player -> slot
};

class Leaderboards {
public:
    explicit Leaderboards(Store& store) : store_(store) {}

    // Raises a statistic inside `tx` and keeps the index in step once the change commits.
    void Raise(Tx& tx, const std::string& player, const std::string& name, std::int64_t period,
               std::int64_t value, std::int64_t at_ms);
    // Entries with their display names; each costs one store read once the board is loaded.
    std::vector<RankedEntry> Top(const std::string& name, std::int64_t period, std::int64_t start,
                                 std::int64_t count);
    std::vector<RankedEntry> AroundPlayer(const std::string& name, std::int64_t period,
                                          const std::string& player, std::int64_t count);
    // For each row (of another board), its player's value on this one, if any: beside a
    // reported score, the best verified run of the period. No names, no positions.
    std::vector<std::optional<std::int64_t>> ValuesOf(const std::string& name, std::int64_t period,
                                                      const std::vector<RankedEntry>& rows);

    // Whole boards read from the store, and reads that caught up with rows written elsewhere
    // (another instance, or a commit whose hook had not run yet).
    std::int64_t FullLoads() const { return full_loads_.load(); }
    std::int64_t DeltaCatchUps() const { return delta_catch_ups_.load(); }
    // Reads answered from memory alone: nothing was committed since the board and the names
    // on the page were last checked against the store.
    std::int64_t KeptAnswers() const { return kept_answers_.load(); }

private:
    struct Board {
        std::shared_mutex mutex;    // guards version, checked and index
        std::mutex load_mutex;      // one full load at a time
        std::int64_t version = -1;  // nothing loaded yet
        // The store's stamp before a read that found the store at `version`: while the store's
        // stamp is still this one, the index is the stored board without asking the store.
        std::optional<CommitStamp> checked;
        RankIndex index;
    };
    using Key = std::pair<std::string, std::int64_t>;
    using Pick = std::function<std::vector<RankedEntry>(const RankIndex&)>;
    std::vector<RankedEntry> Read(const std::string& name, std::int64_t period, const Pick& pick,
                                  bool with_names = true);
    void EnsureLoaded(Board& board, const std::string& name, std::int64_t period);
    void CatchUp(Board& board, Tx& tx, const std::string& name, std::int64_t period,
                 std::int64_t version);
    std::shared_ptr<Board> Cached(const Key& key, bool create);
    void AttachNames(Tx& tx, std::vector<RankedEntry>& rows,
                     const std::optional<CommitStamp>& stamp);
    // Names of `rows` from what is kept, when it is current as of `stamp`; false when the
    // store has to be asked.
    bool KeptNames(const CommitStamp& stamp, std::vector<RankedEntry>& rows);

    Store& store_;
    std::mutex boards_mutex_;
    std::map<Key, std::shared_ptr<Board>> boards_;
    // Names of players shown on pages, as of the store's names version `names_version_`; a
    // change of any name anywhere (another instance too) empties it.
    std::mutex names_mutex_;
    std::int64_t names_version_ = -1;
    std::optional<CommitStamp> names_checked_;  // like Board::checked, for names_version_
    std::unordered_map<std::string, std::optional<std::string>> names_;
    std::atomic<std::int64_t> full_loads_{0};
    std::atomic<std::int64_t> delta_catch_ups_{0};
    std::atomic<std::int64_t> kept_answers_{0};
};

}  // namespace hoserush::server
