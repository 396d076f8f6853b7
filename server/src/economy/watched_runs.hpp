#pragma once
// Verified runs as every player may watch them: a run's recipe with its player, score and date,
// and the run behind each verified score on a leaderboard. Nothing moves a run out of
// "verified", so what is read of one stays true for good: both are kept in memory, and several
// instances on one store each keep their own copy without ever disagreeing. Runs under review,
// refused or still waiting are never kept, and stay private.
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "store/store.hpp"

namespace hoserush::server {

struct WatchableRun {
    std::string id;
    std::string player_id;
    std::string build;
    std::string recipe;  // the JSON text kept at the upload
    std::int64_t score = 0;
    std::int64_t started_ms = 0;
};

class WatchedRuns {
public:
    // Recipes kept at most: 64 MiB, about 200 two-minute runs.
    static constexpr std::size_t kDefaultMaxBytes = 64 * 1024 * 1024;
    explicit WatchedRuns(std::size_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}

    // The verified run `id`; nullopt when there is none, or it is not verified.
    std::optional<WatchableRun> Find(Store& store, const std::string& id);

    // For each (player, verified score) of a board of the period [from_ms, to_ms), the run that
    // made that score; nullopt for a row without a verified score.
    struct Row {
        std::string player_id;
        std::optional<std::int64_t> verified_score;
    };
    std::vector<std::optional<VerifiedRunRef>> RunsOf(Store& store, std::int64_t from_ms,
                                                      std::int64_t to_ms,
                                                      const std::vector<Row>& rows);

    // Store reads made for recipes and for rows' runs (the rest came from memory).
    std::int64_t RecipeReads() const { return recipe_reads_.load(); }
    std::int64_t RowReads() const { return row_reads_.load(); }

private:
    using RowKey = std::tuple<std::string, std::int64_t, std::int64_t>;  // player, score, from
    std::size_t max_bytes_;
    std::mutex mutex_;
    // Least recently read first.
    std::list<WatchableRun> order_;
    std::unordered_map<std::string, std::list<WatchableRun>::iterator> runs_;
    std::size_t bytes_ = 0;
    std::map<RowKey, VerifiedRunRef> rows_;
    std::atomic<std::int64_t> recipe_reads_{0};
    std::atomic<std::int64_t> row_reads_{0};
};

}  // namespace hoserush::server
