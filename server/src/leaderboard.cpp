/*
 * Answers leaderboard queries from an ordered in-memory index per board and reloads it when the
 * stored version has moved on. Top and AroundPlayer first call Current, which compares versions
 * and rebuilds if needed, then read under the board's shared lock. Raise is the write side: it
 * changes the statistic in the transaction and registers a commit callback that patches the cached
 * index. boards_mutex_ guards the map of boards, while each board's own mutex guards its version
 * and index together.
 */
#include "leaderboard.hpp"

#include <algorithm>

namespace hoserush::server {
namespace {

constexpr std::size_t kBlock = 512;
constexpr std::size_t kMaxBoards = 16;

bool Ahead(const BoardEntry& a, const BoardEntry& b) {
    return a.value != b.value ? a.value > b.value : a.seq < b.seq;
}

}  // namespace

// Expects the entries in Ahead order already and just cuts them up: 1100 entries become blocks of
// 512, 512 and 76.
void RankIndex::Assign(const std::vector<BoardEntry>& sorted) {
    blocks_.clear();
    keys_.clear();
    for (std::size_t i = 0; i < sorted.size(); i += kBlock) {
        auto end =
            sorted.begin() + static_cast<std::ptrdiff_t>(std::min(sorted.size(), i + kBlock));
        blocks_.emplace_back(sorted.begin() + static_cast<std::ptrdiff_t>(i), end);
    }
    for (const auto& e : sorted) keys_[e.player_id] = {e.value, e.seq};
    size_ = static_cast<std::int64_t>(sorted.size());
}

// Returns blocks_.size() when every block ends ahead of the entry, so callers must allow for an
// index past the end.
std::size_t RankIndex::BlockFor(const BoardEntry& entry) const {
    // The first block whose last entry is not ahead of `entry`.
    auto it = std::partition_point(blocks_.begin(), blocks_.end(),
                                   [&](const auto& block) { return Ahead(block.back(), entry); });
    return static_cast<std::size_t>(it - blocks_.begin());
}

void RankIndex::Insert(const BoardEntry& entry) {
    keys_[entry.player_id] = {entry.value, entry.seq};
    ++size_;
    if (blocks_.empty()) {
        blocks_.push_back({entry});
        return;
    }
    // An entry behind all others gets that past-the-end index and goes into the last block.
    std::size_t b = std::min(BlockFor(entry), blocks_.size() - 1);
    auto& block = blocks_[b];
    block.insert(std::lower_bound(block.begin(), block.end(), entry, Ahead), entry);
    // At 1025 entries the block splits into 512 and 513.
    if (block.size() > 2 * kBlock) {
        std::vector<BoardEntry> tail(block.begin() + kBlock, block.end());
        block.resize(kBlock);
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(tail));
    }
}

// Searches by value and seq, so the entry must carry the ones the index holds; without a match
// nothing changes.
void RankIndex::Erase(const BoardEntry& entry) {
    std::size_t b = BlockFor(entry);
    if (b >= blocks_.size()) return;
    auto& block = blocks_[b];
    auto it = std::lower_bound(block.begin(), block.end(), entry, Ahead);
    if (it == block.end() || it->player_id != entry.player_id) return;
    block.erase(it);
    // BlockFor reads back() of the blocks, so an empty one must not stay.
    if (block.empty()) blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
    keys_.erase(entry.player_id);
    --size_;
}

void RankIndex::Apply(const BoardChange& change) {
    // Erase also drops the player's key, so it has to run before Insert writes the new one.
    if (change.before) Erase(*change.before);
    Insert(change.after);
}

// Zero-based: the sizes of the blocks in front plus the offset inside the block. Behind one block
// of 512, the fourth entry of the next is at 512 + 3 = 515.
std::optional<std::int64_t> RankIndex::PositionOf(const std::string& player) const {
    auto key = keys_.find(player);
    if (key == keys_.end()) return std::nullopt;
    BoardEntry probe{player, key->second.first, key->second.second};
    std::size_t b = BlockFor(probe);
    std::int64_t position = 0;
    for (std::size_t i = 0; i < b; ++i) position += static_cast<std::int64_t>(blocks_[i].size());
    const auto& block = blocks_[b];
    return position + (std::lower_bound(block.begin(), block.end(), probe, Ahead) - block.begin());
}

std::vector<RankedEntry> RankIndex::Range(std::int64_t start, std::int64_t count) const {
    std::vector<RankedEntry> out;
    std::int64_t skipped = 0;
    for (const auto& block : blocks_) {
        auto size = static_cast<std::int64_t>(block.size());
        if (skipped + size <= start) {
            skipped += size;
            continue;
        }
        // In later blocks start - skipped is negative and becomes 0. Start 510 with count 5 takes
        // 510 and 511 from a first block of 512, then 512 to 514 from the next.
        for (std::int64_t i = std::max<std::int64_t>(0, start - skipped);
             i < size && static_cast<std::int64_t>(out.size()) < count; ++i)
            out.push_back({skipped + i, block[static_cast<std::size_t>(i)]});
        skipped += size;
        if (static_cast<std::int64_t>(out.size()) >= count) break;
    }
    return out;
}

// Shared ownership keeps a board usable for threads that still hold it after it is dropped from
// the map.
std::shared_ptr<Leaderboards::Board> Leaderboards::Cached(const Key& key, bool create) {
    std::lock_guard lock(boards_mutex_);
    auto it = boards_.find(key);
    if (it != boards_.end()) return it->second;
    if (!create) return nullptr;
    if (boards_.size() >= kMaxBoards) {
        // Old periods are read rarely; drop the oldest one.
        auto oldest = std::min_element(boards_.begin(), boards_.end(), [](auto& a, auto& b) {
            return a.first.second < b.first.second;
        });
        boards_.erase(oldest);
    }
    return boards_.emplace(key, std::make_shared<Board>()).first->second;
}

void Leaderboards::Raise(Tx& tx, const std::string& player, const std::string& name,
                         std::int64_t period, std::int64_t value, std::int64_t at_ms) {
    auto change = tx.RaiseStatistic(player, name, period, value, at_ms);
    if (!change) return;
    // A board that is not cached is left alone here; its first read loads it.
    tx.OnCommit([this, key = Key(name, period), change = *change] {
        auto board = Cached(key, false);
        if (!board) return;
        std::unique_lock lock(board->mutex);
        // Only the next version can be applied in place; a gap means another instance wrote.
        if (board->version == change.version - 1) {
            board->index.Apply(change);
            board->version = change.version;
        }
    });
}

std::shared_ptr<Leaderboards::Board> Leaderboards::Current(const std::string& name,
                                                           std::int64_t period) {
    auto board = Cached(Key(name, period), true);
    std::int64_t version = 0;
    store_.Read([&](Tx& tx) { version = tx.BoardVersion(name, period); });
    {
        std::shared_lock lock(board->mutex);
        if (board->version >= version) return board;
    }
    std::vector<BoardEntry> entries;
    // The version is read again beside the entries because the first one may be outdated by now.
    // No board lock is held meanwhile, so other readers can go on.
    store_.Read([&](Tx& tx) {
        version = tx.BoardVersion(name, period);
        entries = tx.LoadBoard(name, period);
    });
    std::unique_lock lock(board->mutex);
    // Another thread may have loaded or patched the board in between; an older load must not
    // overwrite it.
    if (version > board->version) {
        board->index.Assign(entries);
        board->version = version;
    }
    return board;
}

std::vector<RankedEntry> Leaderboards::Top(const std::string& name, std::int64_t period,
                                           std::int64_t start, std::int64_t count) {
    auto board = Current(name, period);
    std::shared_lock lock(board->mutex);
    return board->index.Range(start, count);
}

std::vector<RankedEntry> Leaderboards::AroundPlayer(const std::string& name, std::int64_t period,
                                                    const std::string& player, std::int64_t count) {
    auto board = Current(name, period);
    std::shared_lock lock(board->mutex);
    auto position = board->index.PositionOf(player);
    if (!position) return {};
    std::int64_t start = std::max<std::int64_t>(0, *position - count / 2);
    // Shifts the window back so it stays full at the end of the board: with 10 entries, count 5
    // and position 9, start is 7, then min(7, 5) = 5, giving 5 to 9. A board smaller than count
    // makes the bound negative, hence the max.
    start = std::max<std::int64_t>(0, std::min(start, board->index.Size() - count));
    return board->index.Range(start, count);
}

}  // namespace hoserush::server
