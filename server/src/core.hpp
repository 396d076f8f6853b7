#pragma once
// What every handler of the server shares: settings, clock, store, leaderboards, providers.
#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "hoserush/server/server.hpp"
#include "economy/kept_balances.hpp"
#include "economy/leaderboard.hpp"
#include "economy/watched_runs.hpp"
#include "metrics.hpp"
#include "rate_limit.hpp"
#include "store/counting_store.hpp"
#include "timeutil.hpp"

namespace hoserush::server {

using Json = nlohmann::ordered_json;

inline constexpr const char* kSats = "BTC";
inline constexpr const char* kTokens = "ZLR";

// The statistics the game may write, and the period each one resets on.
std::optional<Period> StatisticPeriod(std::string_view name);
// A whole number that fits 32 bits, as the game keeps its figures: the one bound of a statistic's
// value and a run's score wherever they come in (statistics, "UpdateHighScore", uploads, replays).
bool FitsInt32(const Json& value);

// Sends requests to another HTTP service, or back into this server without sockets.
class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // `url` is absolute (http:// or https://) or a path of this server ("/dev/...").
    virtual HttpResponse Send(const std::string& method, const std::string& url,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              const std::string& body, const std::string& content_type) = 0;
};

// Tickets never change once issued (there is no logout), so the player behind a ticket hash can
// be remembered; the expiry is checked on every use. Saves a store read on every request.
class SessionCache {
public:
    // The player behind `hash`, written into `player` (its room kept, so that a request allocates
    // nothing here); false when the ticket is not kept or has expired.
    bool Find(std::string_view hash, std::int64_t now_ms, std::string& player);
    void Remember(const std::string& hash, const std::string& player, std::int64_t expires_ms);

private:
    struct Entry {
        std::string player;
        std::int64_t expires_ms;
    };
    // Looked up by a view of the hash, without a string made for it.
    struct ViewHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::string, Entry, ViewHash, std::equal_to<>> entries;
    };
    static constexpr std::size_t kShards = 16;
    static constexpr std::size_t kMaxPerShard = 8192;
    Shard& ShardOf(std::string_view hash) { return shards_[ViewHash{}(hash) % kShards]; }
    std::array<Shard, kShards> shards_;
};

class PayoutOutbox;

struct Core {
    Settings settings;
    std::shared_ptr<Clock> clock;
    Metrics metrics;  // before the store, which counts its errors here
    std::unique_ptr<CountingStore> store;
    std::unique_ptr<Leaderboards> boards;
    WatchedRuns watched_runs;
    std::shared_ptr<PayoutProvider> payouts;
    std::shared_ptr<IdentityProvider> identity;
    std::shared_ptr<WalletProvider> wallet;
    std::unique_ptr<HttpTransport> transport;
    std::shared_ptr<PayoutOutbox> outbox;
    SessionCache sessions;
    KeptBalances balances;
    Limiters limiters;
    // The day up to whose start every ended tournament is known to be settled; saves a store
    // read on most requests.
    std::atomic<std::int64_t> settled_before{0};
    // A period held back for the verdicts of its runs is looked at again from this moment (ms).
    std::atomic<std::int64_t> settle_again_ms{0};
    // The address of this server's own page (the browser build): `public_url`, else the listen
    // address once bound; empty in process.
    std::string own_page;
    // Set once before stopping: /ready then sends the load balancer elsewhere.
    std::atomic<bool> draining{false};

    TimePoint Now() const { return clock->Now() + settings.clock_offset; }
    // One line to the operator's log, cut at kMaxLogLineBytes. Never pass a ticket, token, key
    // or verifier, nor a request's body.
    void Log(const std::string& line) const;
    static constexpr std::size_t kMaxLogLineBytes = 512;
};

// Today's withdrawn sats ("SR" in the login answer).
std::int64_t SatsRedeemedToday(Tx& tx, const std::string& player, TimePoint now);

}  // namespace hoserush::server
