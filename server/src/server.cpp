#include "hoserush/server/server.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "api/api.hpp"
#include "api/runs.hpp"
#include "core.hpp"
#include "crypto.hpp"
#include "api/kept_reads.hpp"
#include "http/http_listener.hpp"
#include "http/responder.hpp"
#include "economy/display_names.hpp"
#include "economy/payouts.hpp"
#include "http/worker_pool.hpp"
#include "providers/providers_impl.hpp"
#include "economy/tournaments.hpp"
#include "standins/return_addresses.hpp"
#include "text.hpp"

namespace hoserush::server {

std::chrono::system_clock::time_point SystemClock::Now() const {
    return std::chrono::system_clock::now();
}

ManualClock::ManualClock(std::chrono::system_clock::time_point start) : now_(start) {}

// Locked because a test or tool may move the clock from one thread while request and background
// threads read it.
std::chrono::system_clock::time_point ManualClock::Now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::Set(std::chrono::system_clock::time_point t) {
    std::lock_guard lock(mutex_);
    now_ = t;
}

void ManualClock::Advance(std::chrono::system_clock::duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
}

// Both defaults satisfy CheckSettings: their currencies are ZLR and BTC and none of their numbers
// is negative. The keys are the labels that a bad rule is reported under.
EconomySettings::EconomySettings() {
    balance_rules["Add Zelnar"] = CreditRule{"ZLR", 1, 200, 0};
    balance_rules["SPIN WHEEL"] = CreditRule{"BTC", 100, 0, 5};
}

void Core::Log(const std::string& line) const {
    // Whatever a line carries (an exception's text, a service's answer, a path someone sent),
    // it stays one short line: a flood of requests cannot flood the log.
    const std::string bounded = LogLine(line, kMaxLogLineBytes);
    if (settings.log)
        settings.log(bounded);
    else
        std::fprintf(stderr, "hoserush-server: %s\n", bounded.c_str());
}

struct Server::Impl {
    // Declared first and so destroyed last: the pools, the listener and the thread below all work
    // on it.
    Core core;
    std::unique_ptr<WorkerPool> writes;
    std::unique_ptr<WorkerPool> outside;
    // PostgreSQL only: a read waits out its round trips to the database server here, as many at
    // once as there are connections, rather than holding one of as few serving threads as cores.
    // A SQLite read is a short call into the process and stays on its serving thread.
    std::unique_ptr<WorkerPool> reads;
    std::unique_ptr<HttpListener> listener;
    std::string host;
    int port = 0;
    std::thread background;
    // Guards `stopping` and `started`. The background thread sleeps on `wake` with this mutex, so
    // a change of `stopping` under it cannot slip between its check and its sleep.
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool started = false;

    // Sends a request that came over HTTP to its lane; `done` answers it from whichever thread
    // handled it. A full lane answers 503 at once rather than queueing without end.
    void Dispatch(HttpRequest&& request, Responder done) {
        const auto arrived = std::chrono::steady_clock::now();
        const RouteGroup group = RouteGroupOf(request.target);
        const Lane lane = LaneOf(request);
        if (lane == Lane::Serving && !reads) {
            // Answered here and now, on the serving thread. A read of what is kept in memory
            // is written into this thread's own answer, used again for the next one.
            thread_local HttpResponse kept;
            if (AnswerKeptRead(core, request, kept)) {
                core.metrics.ObserveRequest(group, kept.status,
                                            std::chrono::steady_clock::now() - arrived);
                done.SendCopy(kept);
                return;
            }
            done(Observed(group, arrived, Route(core, request)));
            return;
        }
        // The pool's jobs must be copyable; the answer is not.
        auto answer = std::make_shared<Responder>(std::move(done));
        if (lane == Lane::Commit && core.store->QueuesWrites()) {
            // The store's writer commits it and answers; the thread that queued it goes on.
            auto respond = [this, answer, arrived, group](HttpResponse r) {
                (*answer)(Observed(group, arrived, std::move(r)));
            };
            // On PostgreSQL what comes before the transaction may wait for the database (a
            // ticket this instance has not seen, the day's tournaments to settle): such a
            // request goes to a worker of the writes' pool, which queues it and is free again.
            // Any other is queued here, as every one is on SQLite.
            if (RouteQueued(core, request, respond, !reads)) return;
            auto queue = [this, request = std::move(request), respond]() {
                RouteQueued(core, request, respond, true);
            };
            if (!writes->Submit(std::move(queue))) Busy(*answer, arrived, group);
            return;
        }
        WorkerPool* pool = lane == Lane::Writes || lane == Lane::Commit ? writes.get()
                           : lane == Lane::Outside                      ? outside.get()
                                                                        : reads.get();
        auto job = [this, request = std::move(request), answer, arrived, group]() mutable {
            (*answer)(Observed(group, arrived, Route(core, request)));
        };
        if (!pool->Submit(std::move(job))) Busy(*answer, arrived, group);
    }

    // A full lane answers 503 at once.
    void Busy(Responder& answer, std::chrono::steady_clock::time_point arrived, RouteGroup group) {
        HttpResponse busy =
            ErrorResponse(503, "server_busy", "The server is busy; try again soon.");
        busy.headers.emplace_back("Retry-After", "1");
        answer(Observed(group, arrived, std::move(busy)));
    }

    // Judges the head of an upload before its body is read. The ticket and the run are the
    // store's to tell, so the verdict waits on a lane, never on a serving thread: the reads'
    // lane on PostgreSQL, the writes' on SQLite (whose reads have no lane of their own).
    void Admit(HttpRequest&& head, Responder verdict) {
        const auto arrived = std::chrono::steady_clock::now();
        WorkerPool* pool = reads ? reads.get() : writes.get();
        auto answer = std::make_shared<Responder>(std::move(verdict));
        auto job = [this, head = std::move(head), answer, arrived]() {
            HttpResponse judged = AdmitLargeBody(core, head);
            // A refusal is the request's answer, and counted as one; a pass is counted when
            // the whole request is answered.
            if (judged.status != 100)
                judged = Observed(RouteGroupOf(head.target), arrived, std::move(judged));
            (*answer)(std::move(judged));
        };
        if (!pool->Submit(std::move(job))) {
            HttpResponse busy =
                ErrorResponse(503, "server_busy", "The server is busy; try again soon.");
            busy.headers.emplace_back("Retry-After", "1");
            (*answer)(std::move(busy));
        }
    }

    // Counts an answer and the time since its request arrived, queueing on a lane included.
    HttpResponse Observed(RouteGroup group, std::chrono::steady_clock::time_point arrived,
                          HttpResponse answer) {
        core.metrics.ObserveRequest(group, answer.status,
                                    std::chrono::steady_clock::now() - arrived);
        return answer;
    }

    // One round of periodic work. An exception must not leave it, since it would end the
    // background thread and with it the process. When settling throws, the expired sessions stay
    // until the next round.
    void Housekeeping() {
        try {
            // Qualified because the plain name would find the member Server::SettleTournaments
            // first.
            hoserush::server::SettleTournaments(core);
            std::int64_t now_ms = ToMillis(core.Now());
            core.store->Write([&](Tx& tx) { tx.DeleteExpiredSessions(now_ms); });
        } catch (const std::exception& e) {
            core.Log(std::string("housekeeping failed: ") + e.what());
        }
    }
};

namespace {

// Requests queued on a lane before it answers "busy".
constexpr std::size_t kMaxQueued = 4096;
// A draining instance lets a connection go once it has been idle this long. The balancer reuses
// its latest connections first, and each of those goes after its next answer; one idle for a
// second is one it has no use for, and closing it is unlikely to meet a request on its way.
constexpr auto kDrainIdle = std::chrono::seconds(1);

void CheckSettings(Settings& s) {
    if (s.db_path.empty() == s.db_url.empty())
        throw std::runtime_error("one store is required: a database path (--db) or URL (--db-url)");
    if (s.http_threads < 1) throw std::runtime_error("http threads must be at least 1");
    if (s.write_workers < 1 || s.outside_workers < 1)
        throw std::runtime_error("write and outside workers must be at least 1");
    if (s.db_readers < 1) throw std::runtime_error("db readers must be at least 1");
    if (s.session_ttl.count() < 1)
        throw std::runtime_error("the session lifetime must be positive");
    if (s.keep_alive.count() < 1)
        throw std::runtime_error("the keep-alive timeout must be positive");
    if (s.max_body_bytes < 1024) throw std::runtime_error("the body limit must be at least 1024");
    if (s.prize_check_interval.count() < 1)
        throw std::runtime_error("the prize check interval must be at least one second");
    const auto& e = s.economy;
    const TournamentPrizes& prizes = e.tournament_prize;
    if (e.withdraw_daily_allowance < 0 || e.wallet_withdraw_daily_allowance.value_or(0) < 0 ||
        e.tournament_fee < 0 || prizes.daily < 0 || prizes.weekly < 0 || prizes.monthly < 0 ||
        e.referral_reward < 0)
        throw std::runtime_error("economy amounts cannot be negative");
    auto check_rules = [](const std::map<std::string, CreditRule>& rules) {
        for (const auto& [label, rule] : rules)
            if ((rule.currency != "BTC" && rule.currency != "ZLR") || rule.max_per_call < 0 ||
                rule.max_per_day < 0 || rule.max_calls_per_day < 0)
                throw std::runtime_error("bad credit rule for \"" + label + "\"");
    };
    check_rules(e.balance_rules);
    check_rules(e.add_zelnar_rules);
    check_rules({{"addPoint", e.add_point}});
    CheckLimitSettings(s.limits);
    // The development providers of this server get a fresh secret when none is set; a real
    // provider needs the one it issued.
    if (s.zbd_client_secret.empty()) {
        if (!s.zbd_base_url.empty())
            throw std::runtime_error("a ZEBEDEE base URL needs its client secret");
        s.zbd_client_secret = RandomToken(32);
    }
    if (!s.payout_base_url.empty() && s.payout_api_key.empty())
        throw std::runtime_error("a payout base URL needs its API key");
    if (s.provider_timeout.count() < 1)
        throw std::runtime_error("the provider timeout must be positive");
    if (s.payout_workers < 1) throw std::runtime_error("payout workers must be at least 1");
    if (s.payout_lease <= s.provider_timeout)
        throw std::runtime_error("the payout lease must be longer than the provider timeout");
    if (s.max_players_per_payout_account < 1)
        throw std::runtime_error("a payout account must be open to at least one player");
    if (s.wallet_api_key.empty()) {
        if (!s.wallet_base_url.empty())
            throw std::runtime_error("a wallet base URL needs its API key");
        s.wallet_api_key = RandomToken(24);
    }
    // An address that cannot be read would never match: said at start, not found out later.
    auto check_addresses = [](const std::vector<std::string>& addresses, const char* what) {
        for (const std::string& a : addresses)
            if (std::string why = CheckReturnAddress(a); !why.empty())
                throw std::runtime_error(std::string(what) + " \"" + a + "\" is " + why);
    };
    check_addresses(s.dev_oauth_return_addresses, "the return address");
    check_addresses(s.dev_wallet_return_addresses, "the wallet return address");
    std::error_code not_a_folder;
    if (!s.web_root.empty() && !std::filesystem::is_directory(s.web_root, not_a_folder))
        throw std::runtime_error("the web root \"" + s.web_root + "\" is not a folder");
    if (!s.public_url.empty()) {
        const std::optional<UrlParts> own = ParseUrl(s.public_url);
        if (!own || (own->scheme != "http" && own->scheme != "https") || own->host.empty())
            throw std::runtime_error("the public URL must be an http or https address, got \"" +
                                     s.public_url + "\"");
    }
}

// Splits at the last colon, so an IPv6 host keeps its own: "[::1]:8080" gives "::1" and 8080. An
// empty host is refused.
std::pair<std::string, int> SplitListen(const std::string& listen) {
    auto colon = listen.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw std::runtime_error("listen address must be host:port, got \"" + listen + "\"");
    std::string host = listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    int port = -1;
    try {
        std::size_t used = 0;
        port = std::stoi(listen.substr(colon + 1), &used);
        // stoi stops at the first character that is no digit. For "localhost:80x" it uses 2 of 3
        // characters, so the port is set back to -1 and refused below. An empty or overflowing
        // number throws and leaves -1 as well.
        if (used != listen.size() - colon - 1) port = -1;
    } catch (const std::exception&) {
    }
    if (port < 0 || port > 65535) throw std::runtime_error("bad port in \"" + listen + "\"");
    return {host, port};
}

}  // namespace

Server::Server(Settings settings) : impl_(std::make_unique<Impl>()) {
    CheckSettings(settings);
    Core& core = impl_->core;
    core.settings = std::move(settings);
    core.own_page = core.settings.public_url;
    core.clock = core.settings.clock ? core.settings.clock : std::make_shared<SystemClock>();
    std::unique_ptr<Store> opened;
    if (core.settings.db_url.empty())
        opened = OpenSqliteStore(
            {core.settings.db_path, core.settings.db_readers, core.settings.db_synchronous});
    else
        opened = OpenPostgresStore({core.settings.db_url, core.settings.db_readers});
    core.store = std::make_unique<CountingStore>(std::move(opened), core.metrics);
    // Names kept under an older rule of sameness are keyed again before any call can set one.
    RekeyDisplayNames(core);
    core.boards = std::make_unique<Leaderboards>(*core.store);
    core.transport = MakeTransport([this](const HttpRequest& r) { return Handle(r); },
                                   core.settings.provider_timeout);
    if (core.settings.payout_provider)
        core.payouts = core.settings.payout_provider;
    else if (!core.settings.payout_base_url.empty())
        core.payouts = MakePayoutClient(*core.transport, core.settings.payout_base_url,
                                        core.settings.payout_api_key);
    else
        core.payouts = MakeSandboxPayouts();
    core.identity =
        core.settings.identity_provider
            ? core.settings.identity_provider
            : MakeOAuthIdentity(
                  *core.transport,
                  core.settings.zbd_base_url.empty() ? "/dev/zbd/" : core.settings.zbd_base_url,
                  core.settings.zbd_client_secret, core.settings.payout_api_key);
    core.wallet = core.settings.wallet_provider
                      ? core.settings.wallet_provider
                      : MakeWalletClient(*core.transport,
                                         core.settings.wallet_base_url.empty()
                                             ? "/dev/wallet/"
                                             : core.settings.wallet_base_url,
                                         core.settings.wallet_api_key);
    core.outbox = std::make_shared<PayoutOutbox>(core);
}

Server::~Server() {
    Stop();
}

void Server::Start() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->started) return;
    Core& core = impl_->core;
    if (!core.settings.listen.empty()) {
        impl_->writes = std::make_unique<WorkerPool>(core.settings.write_workers, kMaxQueued);
        impl_->outside = std::make_unique<WorkerPool>(core.settings.outside_workers, kMaxQueued);
        if (!core.settings.db_url.empty())
            impl_->reads = std::make_unique<WorkerPool>(core.settings.db_readers, kMaxQueued);
        auto [host, port] = SplitListen(core.settings.listen);
        const Settings& s = core.settings;
        ListenerOptions options;
        options.threads = s.http_threads;
        // A run's recipe is the one body larger than the others.
        options.max_body_bytes = s.max_body_bytes;
        options.large_body_limit = [&s](std::string_view target) { return BodyLimit(s, target); };
        options.admit = [impl = impl_.get()](HttpRequest&& head, Responder verdict) {
            impl->Admit(std::move(head), std::move(verdict));
        };
        options.keep_alive = s.keep_alive;
        options.head_timeout = s.request_head_timeout;
        options.body_timeout = s.request_body_timeout;
        options.max_connections = s.max_connections;
        options.max_connections_per_address = s.max_connections_per_address;
        if (s.log_requests) options.log = [&core](const std::string& l) { core.Log(l); };
        impl_->listener = std::make_unique<HttpListener>(
            [impl = impl_.get()](HttpRequest&& r, Responder done) {
                impl->Dispatch(std::move(r), std::move(done));
            },
            options);
        impl_->port = impl_->listener->Bind(host, port);
        impl_->host = host;
        if (core.own_page.empty()) core.own_page = BaseUrl();
        core.metrics.SetConnectionsSource(
            [l = impl_->listener.get()] { return l->OpenConnections(); });
        impl_->listener->Start();
    }
    impl_->stopping = false;
    core.outbox->Start();
    impl_->background = std::thread([impl = impl_.get()] {
        std::unique_lock lock(impl->mutex);
        while (!impl->stopping) {
            lock.unlock();
            impl->Housekeeping();
            lock.lock();
            impl->wake.wait_for(lock, impl->core.settings.prize_check_interval,
                                [impl] { return impl->stopping; });
        }
    });
    impl_->started = true;
}

void Server::Stop() {
    if (!impl_) return;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->started) return;
        impl_->stopping = true;
        impl_->started = false;
    }
    impl_->wake.notify_all();
    if (impl_->background.joinable()) impl_->background.join();
    if (impl_->listener) impl_->listener->Stop();
    impl_->core.metrics.SetConnectionsSource(nullptr);
    impl_->listener.reset();
    // What the lanes and the store's writer still hold runs to its end; its answers go nowhere.
    impl_->core.store->WaitForQueued();
    impl_->writes.reset();
    impl_->outside.reset();
    impl_->reads.reset();
    impl_->core.outbox->Stop();
}

void Server::Drain() {
    impl_->core.draining = true;
    if (impl_->listener) impl_->listener->Drain(kDrainIdle);
}

bool Server::Drained() const {
    return !impl_->listener || impl_->listener->OpenConnections() == 0;
}

bool Server::Running() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->started;
}

// Zero until Start has bound a listener; the last value remains after Stop.
int Server::Port() const {
    return impl_->port;
}

std::string Server::BaseUrl() const {
    std::string host =
        impl_->host.find(':') != std::string::npos ? "[" + impl_->host + "]" : impl_->host;
    return "http://" + host + ":" + std::to_string(impl_->port);
}

// Runs the route on the calling thread, past the lanes, so it gets no "server_busy" answer from a
// full queue.
HttpResponse Server::Handle(const HttpRequest& request) {
    const auto arrived = std::chrono::steady_clock::now();
    return impl_->Observed(RouteGroupOf(request.target), arrived, Route(impl_->core, request));
}

// The settings after CheckSettings, including any secrets it generated. The reference is good only
// while the Server lives.
const Settings& Server::EffectiveSettings() const {
    return impl_->core.settings;
}

// Settles at once instead of waiting for the next round. Unlike in housekeeping, an exception
// reaches the caller.
void Server::SettleTournaments() {
    hoserush::server::SettleTournaments(impl_->core);
}

}  // namespace hoserush::server
