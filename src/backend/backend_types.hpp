#pragma once
// What the backend client's calls send and what their answers carry. Answers are filled by
// field name (json_fields.hpp): a key the answer lacks leaves the default.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hr {

// Why a call failed. `httpStatus` is 0 when the backend was not reached or its answer was lost.
struct BackendError {
    int httpStatus = 0;
    std::string error;         // the backend's code ("name_taken"), or how the request failed
    std::string errorMessage;  // for people
    // One line for the log: "Another player already has this display name. (name_taken, 409)".
    std::string Report() const;
};

using VirtualCurrency = std::map<std::string, int64_t>;  // by code: "BTC", "ZLR", "SR"

// Which parts of the player's data the login answer carries.
struct CombinedInfoRequest {
    bool getUserVirtualCurrency = false;
};

struct CombinedInfo {
    VirtualCurrency userVirtualCurrency;  // filled only when asked for
};

struct CustomIdLoginRequest {
    std::string customId;
    bool createAccount = false;
    CombinedInfoRequest info;
};

// The session ticket is not here: the client keeps it to itself.
struct LoginResult {
    std::string playerId;
    bool newlyCreated = false;
    CombinedInfo info;
    template <class F>
    void Fields(F& field) {
        field("player_id", playerId);
        field("newly_created", newlyCreated);
    }
};

struct AccountInfo {
    std::string playerId;
    std::optional<std::string> displayName;  // absent until the player sets one
    template <class F>
    void Fields(F& field) {
        field("player_id", playerId);
        field("display_name", displayName);
    }
};

// The older player a new device's ZEBEDEE login found: the one player that holds the same
// account, with its name and balances ("BTC", "ZLR", "SR").
struct OlderPlayer {
    std::string playerId;
    std::optional<std::string> displayName;
    VirtualCurrency virtualCurrency;
    template <class F>
    void Fields(F& field) {
        field("player_id", playerId);
        field("display_name", displayName);
        field("virtual_currency", virtualCurrency);
    }
};

struct DisplayNameResult {
    std::string displayName;
    template <class F>
    void Fields(F& field) {
        field("display_name", displayName);
    }
};

struct StatisticValue {
    std::string name;
    int value = 0;
    template <class F>
    void Fields(F& field) {
        field("name", name);
        field("value", value);
    }
};

// The value kept for each statistic sent (the highest of its period).
struct StatisticsResult {
    std::vector<StatisticValue> statistics;
    template <class F>
    void Fields(F& field) {
        field("statistics", statistics);
    }
};

struct LeaderboardRequest {
    std::string statistic;
    int start = 0;
    int count = 50;
    bool withDisplayNames = true;
};

struct AroundPlayerRequest {
    std::string statistic;
    int count = 1;
};

struct LeaderboardEntry {
    int position = 0;  // 0 is first place
    std::string playerId;
    std::optional<std::string> displayName;
    int value = 0;
    // The player's best run of the period that the server re-played and reproduced: what a
    // prize is paid on. `value` is the best reported score, a level's coin total among them.
    std::optional<int> verifiedScore;
    // The run that made `verifiedScore`, for anyone to watch, and the build that recorded it.
    std::optional<std::string> verifiedRunId;
    std::optional<std::string> verifiedRunBuild;
    template <class F>
    void Fields(F& field) {
        field("position", position);
        field("player_id", playerId);
        field("display_name", displayName);
        field("value", value);
        field("verified_score", verifiedScore);
        field("verified_run_id", verifiedRunId);
        field("verified_run_build", verifiedRunBuild);
    }
};

// A tournament run the server will re-play: its id, and the seed the run is played with.
struct TournamentRunStart {
    std::string runId;
    std::int64_t seed = -1;  // -1: none came
    template <class F>
    void Fields(F& field) {
        field("run_id", runId);
        field("seed", seed);
    }
};

// The run's upload, queued for a verifier.
struct TournamentRunUpload {
    std::string runId;
    std::string status;
    template <class F>
    void Fields(F& field) {
        field("run_id", runId);
        field("status", status);
    }
};

// One of the player's own runs, as the server has it: the score uploaded, and how its replay went
// ("queued", "verifying", "verified", "review" with the replay's own score, or "refused").
struct TournamentRun {
    std::string runId;
    std::string status;
    int score = 0;
    std::optional<int> replayed;
    template <class F>
    void Fields(F& field) {
        field("run_id", runId);
        field("status", status);
        field("score", score);
        field("replayed", replayed);
    }
};

// Any player's verified run, to watch it played again: who played it, its score, when it was
// handed out (an ISO time) and its recipe (src/tournament/run_recipe.hpp reads it).
struct WatchedRunRecipe {
    std::string runId;
    std::optional<std::string> displayName;
    int score = 0;
    std::string build;
    std::string started;
    nlohmann::json recipe;
    template <class F>
    void Fields(F& field) {
        field("run_id", runId);
        field("display_name", displayName);
        field("score", score);
        field("build", build);
        field("started", started);
    }
};

struct TournamentRuns {
    std::vector<TournamentRun> runs;  // the latest first
    template <class F>
    void Fields(F& field) {
        field("runs", runs);
    }
};

struct LeaderboardResult {
    std::vector<LeaderboardEntry> entries;
    std::optional<std::chrono::sys_seconds> nextReset;  // when the statistic's period ends (UTC)
    template <class F>
    void Fields(F& field) {
        field("entries", entries);
    }
};

struct InventoryItem {
    std::string itemId, itemInstanceId, itemClass, displayName, annotation, purchaseDate,
        catalogVersion;
    int64_t unitPrice = 0;
    template <class F>
    void Fields(F& field) {
        field("item_id", itemId);
        field("item_instance_id", itemInstanceId);
        field("item_class", itemClass);
        field("display_name", displayName);
        field("annotation", annotation);
        field("purchase_date", purchaseDate);
        field("catalog_version", catalogVersion);
        field("unit_price", unitPrice);
    }
};

struct InventoryResult {
    std::vector<InventoryItem> items;
    VirtualCurrency virtualCurrency;
    template <class F>
    void Fields(F& field) {
        field("items", items);
        field("virtual_currency", virtualCurrency);
    }
};

// A named server function. `args` is sent as a JSON object with its keys in the order given
// (null sends none); `recordEvent` stores the call in the player's event stream.
struct FunctionRequest {
    std::string name;
    nlohmann::ordered_json args;
    bool recordEvent = false;
};

struct FunctionLogLine {
    std::string level, message;
    template <class F>
    void Fields(F& field) {
        field("level", level);
        field("message", message);
    }
};

struct FunctionResult {
    std::string name;
    nlohmann::json result;  // the function's own answer, as it came
    std::vector<FunctionLogLine> logs;
    std::string Text() const { return result.dump(); }
};

}  // namespace hr
