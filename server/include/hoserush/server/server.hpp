#pragma once
// The Hoserush backend as a library: the game embeds it, hoserush-server wraps it in a process.
// This header stays free of HTTP and database headers on purpose.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hoserush/server/providers.hpp"

namespace hoserush::server {

// Every time the server reasons about (days, weeks, ticket expiry) comes from here.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point Now() const = 0;
};

class SystemClock : public Clock {
public:
    std::chrono::system_clock::time_point Now() const override;
};

// A clock that only moves when told to; tests walk it across day, week and month boundaries.
class ManualClock : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point start);
    std::chrono::system_clock::time_point Now() const override;
    void Set(std::chrono::system_clock::time_point t);
    void Advance(std::chrono::system_clock::duration d);

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point now_;
};

// What one reason label may credit. A cap of 0 means "no cap".
struct CreditRule {
    std::string currency;
    std::int64_t max_per_call = 0;
    std::int64_t max_per_day = 0;        // summed amount per player and UTC day
    std::int64_t max_calls_per_day = 0;  // credited calls per player and UTC day
};

// Sats for the top enrolled player of each tournament when its period ends; 0: no prize. The
// tournament screen shows one figure for all three kinds (17000 unless its scene says otherwise).
struct TournamentPrizes {
    std::int64_t daily = 17000;
    std::int64_t weekly = 17000;
    std::int64_t monthly = 17000;
};

// The economy lives here, never in the client: the client's figures are requests.
struct EconomySettings {
    EconomySettings();
    // "UpdateBalance" by its reason label (`type`).
    std::map<std::string, CreditRule> balance_rules;
    // Wheel prizes in sats; "SPIN WHEEL" credits at most the largest one.
    std::vector<std::int64_t> wheel_prizes{10, 25, 50, 100};
    CreditRule add_point{"BTC", 10, 50, 0};
    // "addZelnar" by its `type`; none by default, so it credits nothing.
    std::map<std::string, CreditRule> add_zelnar_rules;
    std::int64_t withdraw_daily_allowance = 200;  // sats per player and UTC day
    // The most a UTC day's withdrawn sats may reach through the wallet ("UserWithdraw"); empty:
    // the same allowance as "withdraw". Either way both roads count in one day's figure.
    std::optional<std::int64_t> wallet_withdraw_daily_allowance;
    std::int64_t tournament_fee = 10;  // ZLR, enrols for a week's three tournaments
    TournamentPrizes tournament_prize;
    std::int64_t referral_reward = 50;  // sats for the referred player
    std::string referral_badge = "referralBadge";
};

// A token bucket: on average `count` calls per `per`, at most `burst` in a row. count 0: no limit.
struct RateLimit {
    std::int64_t count = 0;
    std::chrono::seconds per{1};  // one second, minute or hour
    std::int64_t burst = 0;
};

// Flood limits and the realtime directory's rules. The defaults are far above what a real player
// does, also many players behind one address.
struct LimitSettings {
    RateLimit logins_per_address{60, std::chrono::minutes(1), 120};
    RateLimit accounts_per_address{10, std::chrono::minutes(1), 20};  // accounts created
    RateLimit calls_per_player{20, std::chrono::seconds(1), 200};     // every call with a ticket
    RateLimit directory_writes_per_address{30, std::chrono::minutes(1), 60};
    // Recipes of verified runs read to be watched: a two-minute run is watched in two minutes
    // (one at double speed), and a recipe is up to a megabyte.
    RateLimit recipe_reads_per_player{10, std::chrono::minutes(1), 20};
    // The operator's key: calls with the right key per address (verifiers, scrapes), and wrong
    // keys per address, counted apart so that guessing never locks the right key out.
    RateLimit operator_calls_per_address{200, std::chrono::seconds(1), 2000};
    RateLimit operator_failures_per_address{10, std::chrono::minutes(1), 20};
    std::size_t directory_max_bytes = 4096;  // one record (413 past it)
    // Development: anyone may read and write any directory record, without a ticket.
    bool dev_open_directory = false;
};

struct Settings {
    // host:port; port 0 picks a free port; empty serves only in-process (Server::Handle).
    std::string listen = "127.0.0.1:0";
    // Where players reach this server ("https://play.example") when that is not its listen
    // address (behind a proxy); the browser build's page is served there.
    std::string public_url;
    // The browser build's folder (a copy of build/web/), served at "/" beside the API; empty
    // serves no files, as the embedded game does.
    std::string web_root;
    std::string db_path;  // SQLite file; ":memory:" is refused (readers need a shared file)
    // PostgreSQL instead of SQLite: a libpq connection string or URI (db_path stays empty).
    std::string db_url;
    std::shared_ptr<Clock> clock;          // empty: the system clock
    std::chrono::seconds clock_offset{0};  // development only: shifts the clock
    std::chrono::seconds session_ttl{24 * 3600};
    int http_threads = 64;  // most serving threads; never more than the cores the process may use
    // Requests over HTTP that write wait for their group commit on these threads, and calls to
    // outside services on those, never on a serving thread (in-process calls run where called).
    int write_workers = 64;
    int outside_workers = 16;
    std::size_t max_body_bytes = 64 * 1024;
    std::chrono::seconds keep_alive{5};  // an idle connection is closed after this long
    // A request head must arrive within this of its first byte, its body within the other of
    // the end of the head, however slowly the bytes trickle in.
    std::chrono::seconds request_head_timeout{10};
    std::chrono::seconds request_body_timeout{30};
    // Open connections in all; at the cap a new one closes the oldest idle one first.
    std::size_t max_connections = 4096;
    std::size_t max_connections_per_address = 256;  // more from one address are refused
    int db_readers = 16;  // reader connections; about the number of clients reading at once
    std::string db_synchronous = "normal";  // normal survives a killed process; full a power cut
    std::chrono::seconds prize_check_interval{30};
    // How long hoserush-server drains (see Server::Drain) after SIGTERM at most; it stops
    // sooner once nothing is left. 0 stops at once.
    std::chrono::seconds drain_grace{0};
    bool log_requests = false;
    std::function<void(const std::string&)> log;  // empty: lines go to stderr

    EconomySettings economy;
    LimitSettings limits;

    // Tournament runs: each is re-played by a verifier (hoserush-verify) from the recipe the game
    // uploads, and only a reproduced score wins a prize (off: the top reported score wins, as
    // before runs were verified).
    bool prizes_need_verified_runs = true;
    std::vector<std::string> run_builds;  // the builds verifiers run here; empty: any build
    // A run's recipe: about 350 KB for two minutes of aiming (a pointer event nearly every frame).
    std::size_t max_recipe_bytes = 1024 * 1024;
    std::chrono::seconds run_upload_window{3600};  // from a run's start to its upload
    std::chrono::seconds verify_lease{60};         // a claimed run is the claimer's for this long
    // An ended period waits this long at most for the verdicts of runs uploaded in it before
    // its prize is paid; a verdict later than that counts for nothing there.
    std::chrono::seconds verify_grace{3600};
    // A run is refused only by a verdict; a lease that runs out sends the run back to the queue
    // and counts against the verifier's name. Runs leased to one name at a time:
    int verifier_max_leases = 3;
    // A name whose last this many leases ran out without a verdict gets no run for
    // `verifier_rest` after the last of them; after that, its next lapse rests it again.
    int verifier_max_lapses = 3;
    std::chrono::seconds verifier_rest{600};

    // Account linking (ZEBEDEE). An empty base URL uses the development provider of this server.
    std::string zbd_base_url;
    std::string zbd_client_id = "hoserush-dev";
    std::string zbd_client_secret;  // empty with the development provider: a random one per start
    // Return addresses the development login sends codes to: scheme, host, port and a path
    // prefix each, compared part by part (on a loopback host any port). The server's own page
    // (`public_url`, else its listen address) is one of them too.
    std::vector<std::string> dev_oauth_return_addresses{"hoserush://zbd/callback",
                                                        "http://127.0.0.1", "http://localhost"};
    std::chrono::seconds oauth_code_ttl{120};

    // The maker's wallet service. An empty base URL uses the development wallet of this server.
    std::string wallet_base_url;
    std::string wallet_api_key;  // empty with the development wallet: a random one per start
    // The game's public name at the wallet's login page (its address's apiKey), which a browser
    // sees and may keep: the development wallet takes it there besides the key, so that the
    // browser build connects without holding the key, which credits wallets.
    std::string wallet_app_id = "hoserush-dev";
    // The same, for the wallet; the server's own page too.
    std::vector<std::string> dev_wallet_return_addresses{"app://"};
    std::chrono::seconds wallet_token_ttl{30 * 24 * 3600};

    // The operator's key for the admin reads, as the hex SHA-256 of the key, so that the key
    // itself is in no file; empty: the admin reads are off.
    std::string admin_key_sha256;

    // The payout service. An empty base URL pays in the sandbox: payouts are only recorded.
    std::string payout_base_url;
    std::string payout_api_key;  // required with a base URL
    // Calls to outside services give up after this long; the answer then counts as unknown.
    std::chrono::seconds provider_timeout{15};
    int payout_workers = 4;  // payouts and wallet deposits sent at once
    // How long a claimed payout belongs to the worker that claimed it; past that (a worker that
    // died) another worker may take it up. Longer than `provider_timeout`.
    std::chrono::seconds payout_lease{60};
    // Players that may link the same ZEBEDEE account; the daily allowance counts per account too.
    int max_players_per_payout_account = 3;
    // How long after its ZEBEDEE login a device may take over the older player that holds the
    // same account: the login is the proof, so it has to be a fresh one.
    std::chrono::seconds recovery_window{600};

    // Outside services; empty means the defaults above (sandbox payouts, development providers).
    std::shared_ptr<PayoutProvider> payout_provider;
    std::shared_ptr<IdentityProvider> identity_provider;
    std::shared_ptr<WalletProvider> wallet_provider;
};

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // path with its query, e.g. "/v1/leaderboards/PlayerScore?start=0"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The peer's address as the listener saw it ("127.0.0.1", "::1"); empty in-process.
    std::string remote_address;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first header of that name (case-insensitive), or empty.
    std::string Header(const std::string& name) const;
};

class Server {
public:
    // Opens the store and checks the settings; throws std::runtime_error when they do not hold.
    explicit Server(Settings settings);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the listen address and serves on its own threads. Throws when binding fails.
    void Start();
    // Stops serving and joins every thread; safe to call twice.
    void Stop();
    // Before Stop, so that the stop loses no request: answers /ready with 503, takes no new
    // connection (the balancer's next one is refused and goes elsewhere), answers each request
    // on an open connection and closes that connection after it, and lets a connection idle for
    // a second go. Cannot be undone.
    void Drain();
    // After Drain: true once no connection is left, every request taken in answered.
    bool Drained() const;
    // Between Start and Stop. A caller routing in process asks before it hands a request over.
    bool Running() const;
    int Port() const;             // the bound port; 0 before Start or without a listen address
    std::string BaseUrl() const;  // "http://host:port"

    // One request routed in-process, without sockets; the HTTP listener is a thin adapter over it.
    HttpResponse Handle(const HttpRequest& request);

    // The settings in force, with generated development secrets filled in.
    const Settings& EffectiveSettings() const;

    // Pays the prizes of the tournaments (days, weeks, months) that have ended; the background
    // thread runs this too.
    void SettleTournaments();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace hoserush::server
