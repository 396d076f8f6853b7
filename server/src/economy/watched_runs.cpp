/*
 * Answers from memory and reads the store only for what is missing. Find keeps whole runs, bounded
 * by the bytes of their recipes, while RunsOf keeps references for board rows, bounded by their
 * number. Both release the mutex during the store read, so a slow read does not block other
 * callers, and take it again to keep the result.
 */
#include "economy/watched_runs.hpp"

namespace hoserush::server {
namespace {

// Rows' runs kept at most; past it the map starts again (a few hundred bytes each).
constexpr std::size_t kMaxRows = 100000;

}  // namespace

std::optional<WatchableRun> WatchedRuns::Find(Store& store, const std::string& id) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = runs_.find(id); it != runs_.end()) {
            // Moves the entry to the recently read end. Splicing leaves list iterators valid, so
            // the one in runs_ needs no update.
            order_.splice(order_.end(), order_, it->second);
            return *it->second;
        }
    }
    std::optional<RunRecord> run;
    store.Read([&](Tx& tx) { run = tx.FindRun(id); });
    ++recipe_reads_;
    if (!run || run->status != "verified") return std::nullopt;
    WatchableRun found{run->id,    run->player_id, run->build, std::move(run->recipe),
                       run->score, run->started_ms};
    std::lock_guard lock(mutex_);
    // Another thread may have kept this run during the unlocked read; a second insert would count
    // its bytes twice. A recipe above the whole limit is returned but not kept, or it would empty
    // the cache for nothing.
    if (runs_.count(id) || found.recipe.size() > max_bytes_) return found;
    // With a limit of 100, 90 held and 30 to add, the oldest go until at most 70 remain.
    while (bytes_ + found.recipe.size() > max_bytes_ && !order_.empty()) {
        bytes_ -= order_.front().recipe.size();
        // Erased before the pop, because the id is read from the list entry itself.
        runs_.erase(order_.front().id);
        order_.pop_front();
    }
    bytes_ += found.recipe.size();
    runs_[id] = order_.insert(order_.end(), found);
    return found;
}

std::vector<std::optional<VerifiedRunRef>> WatchedRuns::RunsOf(Store& store, std::int64_t from_ms,
                                                               std::int64_t to_ms,
                                                               const std::vector<Row>& rows) {
    // One slot per row in the same order, so an index in missing serves both rows and out.
    std::vector<std::optional<VerifiedRunRef>> out(rows.size());
    std::vector<std::size_t> missing;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!rows[i].verified_score) continue;
            auto it = rows_.find({rows[i].player_id, *rows[i].verified_score, from_ms});
            if (it != rows_.end())
                out[i] = it->second;
            else
                missing.push_back(i);
        }
    }
    if (missing.empty()) return out;
    store.Read([&](Tx& tx) {
        for (std::size_t i : missing)
            out[i] = tx.VerifiedRunOf(rows[i].player_id, *rows[i].verified_score, from_ms, to_ms);
    });
    ++row_reads_;
    std::lock_guard lock(mutex_);
    if (rows_.size() + missing.size() > kMaxRows) rows_.clear();
    // The first verified run of a score stays the first: later ones finish later.
    for (std::size_t i : missing)
        if (out[i])
            rows_.try_emplace({rows[i].player_id, *rows[i].verified_score, from_ms}, *out[i]);
    return out;
}

}  // namespace hoserush::server
