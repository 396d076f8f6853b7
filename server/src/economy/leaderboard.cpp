/*
 * Answers pages of ranked boards from memory, kept in step with the store. Top, AroundPlayer and
 * ValuesOf each hand a picking function to Read, which finds or creates the board, loads it if
 * needed, brings its index up to the store's version and runs the picker on it. Writes come in
 * through Raise, whose commit hook moves a loaded board on by one version. Inside an index the
 * slot table, current entries and blocks must agree: an entry is found in its block by its current
 * copy, so it leaves the blocks before that copy changes.
 */
#include "economy/leaderboard.hpp"

#include <algorithm>
#include <functional>

namespace hoserush::server {
namespace {

// Assign cuts blocks of 512. Insert lets one grow to 1024 before splitting it, and Erase folds one
// under 128 into the next only if the pair fits in 512, so a merged block is far from splitting
// again.
constexpr std::size_t kBlock = 512;
constexpr std::size_t kMaxBoards = 16;

// With equal values the earlier seq wins: (50, seq 7) is ahead of (50, seq 9), and both are behind
// (60, seq 12). An entry is not ahead of itself, so a lower_bound for a held entry lands exactly
// on it.
template <class A, class B>
bool Ahead(const A& a, const B& b) {
    return a.value != b.value ? a.value > b.value : a.seq < b.seq;
}

}  // namespace

// Linear probing that stops at the player or at a free cell. The loop has no other end, so the
// table must keep at least one free cell.
std::uint32_t RankIndex::FindSlot(const std::string& player) const {
    if (table_.empty()) return kNoSlot;
    std::size_t mask = table_.size() - 1;
    for (std::size_t i = std::hash<std::string>{}(player)&mask;; i = (i + 1) & mask) {
        std::uint32_t slot = table_[i];
        if (slot == kNoSlot || ids_[slot] == player) return slot;
    }
}

// `size` must be a power of two, since `size - 1` serves as the bit mask, and larger than the
// number of players, or the search for a free cell would never end.
void RankIndex::Rehash(std::size_t size) {
    std::vector<std::uint32_t> table(size, kNoSlot);
    std::size_t mask = table.size() - 1;
    for (std::uint32_t slot = 0; slot < ids_.size(); ++slot) {
        std::size_t i = std::hash<std::string>{}(ids_[slot]) & mask;
        while (table[i] != kNoSlot) i = (i + 1) & mask;
        table[i] = slot;
    }
    table_ = std::move(table);
}

// The player must not be in the table yet; nothing here checks for it. With 64 cells the 33rd
// player makes 66 > 64 and the table doubles to 128 before the new slot is placed.
std::uint32_t RankIndex::AddSlot(const std::string& player) {
    // Kept at most half full, so a probe ends after a step or two.
    if (2 * (ids_.size() + 1) > table_.size()) Rehash(std::max<std::size_t>(64, 2 * table_.size()));
    auto slot = static_cast<std::uint32_t>(ids_.size());
    ids_.push_back(player);
    // A placeholder that keeps current_ as long as ids_; Put fills it in right after.
    current_.push_back({});
    std::size_t mask = table_.size() - 1;
    std::size_t i = std::hash<std::string>{}(player)&mask;
    while (table_[i] != kNoSlot) i = (i + 1) & mask;
    table_[i] = slot;
    return slot;
}

void RankIndex::Assign(std::vector<BoardEntry>&& sorted) {
    blocks_.clear();
    ids_.clear();
    current_.clear();
    table_.clear();
    ids_.reserve(sorted.size());
    current_.reserve(sorted.size());
    for (auto& e : sorted) {
        ids_.push_back(std::move(e.player_id));
        // The size is taken before the push, so it is the new entry's own index. Slots therefore
        // start out equal to board positions and drift apart as players move.
        current_.push_back({e.value, e.seq, static_cast<std::uint32_t>(current_.size())});
    }
    // Sized once for the whole board rather than grown step by step.
    std::size_t size = 64;
    while (size < 2 * ids_.size()) size *= 2;
    Rehash(size);
    // 1200 entries become blocks of 512, 512 and 176.
    for (std::size_t i = 0; i < current_.size(); i += kBlock) {
        auto end =
            current_.begin() + static_cast<std::ptrdiff_t>(std::min(current_.size(), i + kBlock));
        blocks_.emplace_back(current_.begin() + static_cast<std::ptrdiff_t>(i), end);
    }
    CountBlocks();
}

// Builds the tree in one pass, each node handing its finished sum to its parent. Block sizes 3, 5,
// 2, 4 give counts_ 3, 8, 2, 14 from index 1 on.
void RankIndex::CountBlocks() {
    const std::size_t n = blocks_.size();
    counts_.assign(n + 1, 0);
    for (std::size_t i = 1; i <= n; ++i) {
        counts_[i] += static_cast<std::int64_t>(blocks_[i - 1].size());
        // `i & (~i + 1)` is the lowest set bit of i: for 6 it is 2, so the parent is 8.
        if (std::size_t parent = i + (i & (~i + 1)); parent <= n) counts_[parent] += counts_[i];
    }
}

// Updates just the nodes that cover the block, which is cheaper than a rebuild but right only
// while the number and order of blocks stay the same.
void RankIndex::Counted(std::size_t block, std::int64_t delta) {
    for (std::size_t i = block + 1; i < counts_.size(); i += i & (~i + 1)) counts_[i] += delta;
}

// Sums the blocks in front of `block`, not the block itself. With sizes 3, 5, 2, 4, block 3 adds
// nodes 3 and 2: 2 + 8 = 10.
std::int64_t RankIndex::EntriesBefore(std::size_t block) const {
    std::int64_t sum = 0;
    for (std::size_t i = block; i > 0; i -= i & (~i + 1)) sum += counts_[i];
    return sum;
}

std::size_t RankIndex::BlockAt(std::int64_t position, std::int64_t& before) const {
    const std::size_t n = blocks_.size();
    std::size_t step = 1;
    while (step * 2 <= n) step *= 2;
    std::size_t at = 0;
    before = 0;
    // Steps over a span while all its entries lie before `position`. With sizes 3, 5, 2, 4 and
    // position 9, the span of 14 is too long, the span of 8 is skipped, and the next would reach
    // 10, so the answer is block 2 with 8 before it.
    for (; step > 0; step /= 2)
        if (at + step <= n && before + counts_[at + step] <= position) {
            at += step;
            before += counts_[at];
        }
    return at;
}

// Reads the last entry of the blocks it probes, so no block may be empty. For an entry behind the
// whole board it returns blocks_.size(), which callers must expect.
std::size_t RankIndex::BlockFor(const Ranked& entry) const {
    // The first block whose last entry is not ahead of `entry`.
    auto it = std::partition_point(blocks_.begin(), blocks_.end(),
                                   [&](const auto& block) { return Ahead(block.back(), entry); });
    return static_cast<std::size_t>(it - blocks_.begin());
}

void RankIndex::Insert(const Ranked& entry) {
    if (blocks_.empty()) {
        blocks_.push_back({entry});
        CountBlocks();
        return;
    }
    // An entry behind everyone joins the last block instead of opening a new one.
    std::size_t b = std::min(BlockFor(entry), blocks_.size() - 1);
    auto& block = blocks_[b];
    block.insert(std::lower_bound(block.begin(), block.end(), entry, Ahead<Ranked, Ranked>), entry);
    if (block.size() > 2 * kBlock) {
        // At 1025 entries the block keeps 512 and the tail takes 513. Inserting into blocks_ can
        // move the blocks, so `block` is not used after that, and the later blocks shift by one,
        // so the tree is rebuilt.
        std::vector<Ranked> tail(block.begin() + kBlock, block.end());
        block.resize(kBlock);
        blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(tail));
        CountBlocks();
        return;
    }
    Counted(b, 1);
}

// `entry` must carry the value and seq the block holds; if no such entry is found, nothing
// changes.
void RankIndex::Erase(const Ranked& entry) {
    std::size_t b = BlockFor(entry);
    if (b >= blocks_.size()) return;
    auto& block = blocks_[b];
    auto it = std::lower_bound(block.begin(), block.end(), entry, Ahead<Ranked, Ranked>);
    if (it == block.end() || it->slot != entry.slot) return;
    block.erase(it);
    auto at = blocks_.begin() + static_cast<std::ptrdiff_t>(b);
    // An empty block has to go, because BlockFor looks at its last entry.
    if (block.empty()) {
        blocks_.erase(at);
        CountBlocks();
        return;
    }
    // Players climb out of the lower blocks; fold a block that ran low into its neighbour, or a
    // long-running board ends up with thousands of tiny blocks to walk.
    if (block.size() < kBlock / 4 && b + 1 < blocks_.size() &&
        block.size() + blocks_[b + 1].size() <= kBlock) {
        block.insert(block.end(), blocks_[b + 1].begin(), blocks_[b + 1].end());
        blocks_.erase(at + 1);
        CountBlocks();
        return;
    }
    Counted(b, -1);
}

void RankIndex::Put(const BoardEntry& entry) {
    std::uint32_t slot = FindSlot(entry.player_id);
    if (slot == kNoSlot) {
        slot = AddSlot(entry.player_id);
    } else {
        const Ranked& held = current_[slot];
        // Every change takes a higher seq, so the entry held is as new or newer.
        if (held.seq >= entry.seq) return;
        // `held` refers into current_, so the old entry must leave the blocks before the
        // assignment below overwrites the key it is found by.
        Erase(held);
    }
    current_[slot] = {entry.value, entry.seq, slot};
    Insert(current_[slot]);
}

// Positions count from 0, so the leader is at 0: the entries in earlier blocks plus the offset
// inside the player's own.
std::optional<std::int64_t> RankIndex::PositionOf(const std::string& player) const {
    std::uint32_t slot = FindSlot(player);
    if (slot == kNoSlot) return std::nullopt;
    const Ranked& probe = current_[slot];
    std::size_t b = BlockFor(probe);
    const auto& block = blocks_[b];
    return EntriesBefore(b) +
           (std::lower_bound(block.begin(), block.end(), probe, Ahead<Ranked, Ranked>) -
            block.begin());
}

std::optional<std::int64_t> RankIndex::ValueOf(const std::string& player) const {
    std::uint32_t slot = FindSlot(player);
    if (slot == kNoSlot) return std::nullopt;
    return current_[slot].value;
}

std::vector<RankedEntry> RankIndex::Range(std::int64_t start, std::int64_t count) const {
    std::vector<RankedEntry> out;
    if (start < 0 || count <= 0 || start >= Size()) return out;
    out.reserve(static_cast<std::size_t>(std::min(count, Size() - start)));
    std::int64_t skipped = 0;
    for (std::size_t b = BlockAt(start, skipped); b < blocks_.size(); ++b) {
        const auto& block = blocks_[b];
        auto size = static_cast<std::int64_t>(block.size());
        // Only the first block starts part way in. With blocks of 512, 512 and 176, start 1020 and
        // count 10 take 4 rows from offset 508 of the second block, then 6 from offset 0 of the
        // third.
        for (std::int64_t i = std::max<std::int64_t>(0, start - skipped);
             i < size && static_cast<std::int64_t>(out.size()) < count; ++i) {
            const Ranked& r = block[static_cast<std::size_t>(i)];
            out.push_back({skipped + i, {ids_[r.slot], r.value, r.seq}, std::nullopt});
        }
        skipped += size;
        if (static_cast<std::int64_t>(out.size()) >= count) break;
    }
    return out;
}

// Names kept beside the boards; past this many the cache starts again.
constexpr std::size_t kMaxCachedNames = 200000;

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
        // A reader still holding the shared pointer finishes on the dropped board; the next read
        // of that key loads a new one.
        boards_.erase(oldest);
    }
    return boards_.emplace(key, std::make_shared<Board>()).first->second;
}

void Leaderboards::Raise(Tx& tx, const std::string& player, const std::string& name,
                         std::int64_t period, std::int64_t value, std::int64_t at_ms) {
    auto change = tx.RaiseStatistic(player, name, period, value, at_ms);
    if (!change) return;
    // The hook captures copies, as the caller's strings may be gone by the time of the commit.
    tx.OnCommit([this, key = Key(name, period), change = *change] {
        // A write never creates a board; one that nobody has read is left for its first reader to
        // load.
        auto board = Cached(key, false);
        if (!board) return;
        std::unique_lock lock(board->mutex);
        // Only the next version can be applied alone. An index that is further on had a reader
        // catch it up first; one that is further back missed another instance's writes, and
        // the next read brings it up to date from the store.
        if (board->version == change.version - 1) {
            board->index.Put(change.after);
            board->version = change.version;
        }
    });
}

void Leaderboards::EnsureLoaded(Board& board, const std::string& name, std::int64_t period) {
    {
        std::shared_lock lock(board.mutex);
        if (board.version >= 0) return;
    }
    // The other first readers wait here instead of loading the same board again.
    std::lock_guard load(board.load_mutex);
    {
        std::shared_lock lock(board.mutex);
        if (board.version >= 0) return;
    }
    std::int64_t version = 0;
    std::vector<BoardEntry> entries;
    // Version and rows come from one store read, so they belong together. A change committed later
    // has a higher version and is left to CatchUp.
    store_.Read([&](Tx& tx) {
        version = tx.BoardVersion(name, period);
        entries = tx.LoadBoard(name, period);
    });
    RankIndex index;
    index.Assign(std::move(entries));
    std::unique_lock lock(board.mutex);
    board.index = std::move(index);
    board.version = version;
    ++full_loads_;
}

// Asks the store for the missing rows without holding the board's lock, so other readers and
// commit hooks go on meanwhile.
void Leaderboards::CatchUp(Board& board, Tx& tx, const std::string& name, std::int64_t period,
                           std::int64_t version) {
    std::int64_t have = 0;
    {
        std::shared_lock lock(board.mutex);
        have = board.version;
    }
    if (have >= version) return;
    // Rows written since `have`, each player's as of `version`; applying them to the index at
    // `have`, or at anything between, gives the board at `version`.
    std::vector<BoardEntry> rows = tx.BoardChangesSince(name, period, have);
    std::unique_lock lock(board.mutex);
    // Another reader may have got this far or further in the meantime; the version must not go
    // back.
    if (board.version >= version) return;
    for (const BoardEntry& row : rows) board.index.Put(row);
    board.version = version;
    ++delta_catch_ups_;
}

void Leaderboards::AttachNames(Tx& tx, std::vector<RankedEntry>& rows,
                               const std::optional<CommitStamp>& stamp) {
    if (rows.empty()) return;
    const std::int64_t version = tx.DisplayNamesVersion();
    std::vector<std::string> missing;
    {
        std::lock_guard lock(names_mutex_);
        // Names of two versions must not mix, so a newer version empties the cache, and the stamp
        // that vouched for the old names goes with it.
        if (version > names_version_ || names_.size() > kMaxCachedNames) {
            names_.clear();
            names_version_ = version;
            names_checked_.reset();
        }
        // A read on an older snapshot than the cache's takes every name from its own snapshot.
        const bool cached = version == names_version_;
        if (cached && stamp) names_checked_ = stamp;
        for (auto& r : rows) {
            auto it = cached ? names_.find(r.entry.player_id) : names_.end();
            if (it != names_.end())
                r.display_name = it->second;
            else
                missing.push_back(r.entry.player_id);
        }
    }
    if (missing.empty()) return;
    auto names = tx.DisplayNames(missing);
    for (auto& r : rows)
        if (auto it = names.find(r.entry.player_id); it != names.end()) r.display_name = it->second;
    std::lock_guard lock(names_mutex_);
    // The names were fetched without the lock. If the cache has moved to another version since,
    // these would not belong in it.
    if (version != names_version_) return;
    for (auto& [id, display] : names) names_.try_emplace(id, std::move(display));
}

// On false some rows may already have names; Read then picks the rows afresh.
bool Leaderboards::KeptNames(const CommitStamp& stamp, std::vector<RankedEntry>& rows) {
    std::lock_guard lock(names_mutex_);
    if (names_checked_ != stamp) return false;
    for (auto& r : rows) {
        auto it = names_.find(r.entry.player_id);
        if (it == names_.end()) return false;
        r.display_name = it->second;
    }
    return true;
}

std::vector<RankedEntry> Leaderboards::Read(const std::string& name, std::int64_t period,
                                            const Pick& pick, bool with_names) {
    auto board = Cached(Key(name, period), true);
    EnsureLoaded(*board, name, period);
    // Taken before the store's snapshot, so the snapshot is at least as new as the stamp: when
    // a later read finds the same stamp, nothing changed since and memory answers alone.
    const std::optional<CommitStamp> stamp = store_.Stamp();
    std::vector<RankedEntry> rows;
    if (stamp) {
        bool current = false;
        {
            std::shared_lock lock(board->mutex);
            current = board->checked == stamp;
            if (current) rows = pick(board->index);
        }
        if (current && (!with_names || KeptNames(*stamp, rows))) {
            ++kept_answers_;
            return rows;
        }
    }
    store_.Read([&](Tx& tx) {
        const std::int64_t version = tx.BoardVersion(name, period);
        CatchUp(*board, tx, name, period, version);
        {
            // The picker runs under the shared lock because a commit hook may change the index at
            // any moment.
            std::shared_lock lock(board->mutex);
            rows = pick(board->index);
        }
        if (with_names) AttachNames(tx, rows, stamp);
        if (!stamp) return;
        std::unique_lock lock(board->mutex);
        // A commit hook that ran since moved the index past the snapshot; the stamp has moved
        // on as well then, so the next read asks the store again either way.
        if (board->version == version) board->checked = stamp;
    });
    return rows;
}

std::vector<RankedEntry> Leaderboards::Top(const std::string& name, std::int64_t period,
                                           std::int64_t start, std::int64_t count) {
    return Read(name, period, [&](const RankIndex& index) { return index.Range(start, count); });
}

std::vector<RankedEntry> Leaderboards::AroundPlayer(const std::string& name, std::int64_t period,
                                                    const std::string& player, std::int64_t count) {
    return Read(name, period, [&](const RankIndex& index) -> std::vector<RankedEntry> {
        auto position = index.PositionOf(player);
        if (!position) return {};
        // Puts the player in the middle, then pulls the page back so it is full near the end. With
        // 12 entries, position 11 and count 5, start 9 becomes 7; with fewer entries than `count`
        // it becomes 0.
        std::int64_t start = std::max<std::int64_t>(0, *position - count / 2);
        start = std::max<std::int64_t>(0, std::min(start, index.Size() - count));
        return index.Range(start, count);
    });
}

std::vector<std::optional<std::int64_t>> Leaderboards::ValuesOf(
    const std::string& name, std::int64_t period, const std::vector<RankedEntry>& rows) {
    std::vector<std::optional<std::int64_t>> values(rows.size());
    // The picker is used for its side effect: it fills `values` in the order of `rows`, leaves
    // nullopt for players not on this board, and returns no rows.
    Read(
        name, period,
        [&](const RankIndex& index) {
            for (std::size_t i = 0; i < rows.size(); ++i)
                values[i] = index.ValueOf(rows[i].entry.player_id);
            return std::vector<RankedEntry>{};
        },
        false);
    return values;
}

}  // namespace hoserush::server
