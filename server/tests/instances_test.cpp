// Three instances of the real executable on one PostgreSQL database, stormed by 64 clients whose
// keep-alive connections go round-robin over them, while instances are SIGKILLed at random and
// started again, across the midnight that ends a day, a week and a month. Afterwards, straight in
// the database: every balance is its ledger, no cap or allowance is exceeded, every acknowledged
// change is there exactly once, every payout is paid once and never sent after it was settled,
// and each ended tournament paid its prize once.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <strings.h>
#include <thread>

#include "fake_service.hpp"
#include "support.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using std::chrono::system_clock;

constexpr int kPlayers = 16, kClients = 64, kInstances = 3;
constexpr std::int64_t kSatsPerDay = 100, kTokensPerDay = 30, kAllowance = 80, kFee = 10;
const char* const kPayoutKey = "storm-payout-key";
// Ends a day, a week (Monday 00:00) and a month at once.
const TimePoint kMidnight = At("2025-09-01T00:00:00Z");

std::int64_t Ms(TimePoint t) {
    return std::chrono::duration_cast<milliseconds>(t.time_since_epoch()).count();
}

// The tournaments and their boards, with the period each had until midnight (Unix seconds).
struct Board {
    const char *kind, *name;
    std::int64_t ended, prize;
};
const Board kBoards[] = {
    {"daily", "PlayerScoreDaily", Ms(At("2025-08-31T00:00:00Z")) / 1000, 500},
    {"weekly", "PlayerScore", Ms(At("2025-08-25T00:00:00Z")) / 1000, 700},
    {"monthly", "PlayerScoreMonthly", Ms(At("2025-08-01T00:00:00Z")) / 1000, 900},
};

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// Rows of a query as "a|b|c" lines, through one string_agg.
std::vector<std::string> Rows(const std::string& db, const std::string& columns,
                              const std::string& from) {
    std::string text =
        DbText(db, "SELECT string_agg(concat_ws('|', " + columns + "), E'\\n') " + from);
    std::vector<std::string> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    return rows;
}

std::vector<std::string> Split(const std::string& row) {
    std::vector<std::string> out;
    std::istringstream in(row);
    for (std::string part; std::getline(in, part, '|');) out.push_back(part);
    return out;
}

// ZEBEDEE's gamer-tag payment: pays each internalId once and answers a repeat as the first time,
// a little after the payment, so that a kill can fall between the two. It notes when each
// request came, on the servers' clock. Each instance slot calls it under a path of its own
// ("/slot<N>/"), so that the killer can aim at the instance waiting for an answer.
class Zebedee {
public:
    explicit Zebedee(std::chrono::seconds clock_offset)
        : offset_(clock_offset), service_([this](const HttpRequest& r) { return Pay(r); }) {
        service_.AnswerAfter(150ms);
    }
    std::string Url(int slot) const { return service_.Url() + "slot" + std::to_string(slot) + "/"; }

    struct Payment {
        std::string gamertag;
        std::string msats;
    };
    std::map<std::string, Payment> Paid() {
        std::lock_guard lock(mutex_);
        return paid_;
    }
    std::multimap<std::string, std::int64_t> Arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }
    // The slot of the next payment to arrive within `wait`, whose answer is still held back;
    // -1 when none came.
    int NextHeld(milliseconds wait) {
        std::unique_lock lock(mutex_);
        const std::size_t seen = arrivals_.size();
        if (!arrived_.wait_for(lock, wait, [&] { return arrivals_.size() > seen; })) return -1;
        return last_slot_;
    }

private:
    HttpResponse Pay(const HttpRequest& r) {
        HttpResponse out;
        out.headers.emplace_back("Content-Type", "application/json");
        bool keyed = std::any_of(r.headers.begin(), r.headers.end(), [](const auto& h) {
            return strcasecmp(h.first.c_str(), "apikey") == 0 && h.second == kPayoutKey;
        });
        int slot = -1;
        const std::size_t rest = r.target.find('/', 1);
        if (std::sscanf(r.target.c_str(), "/slot%d/", &slot) != 1 || rest == std::string::npos ||
            r.target.compare(rest, std::string::npos, "/v0/gamertag/send-payment") != 0 || !keyed) {
            out.status = 401;
            out.body = R"({"success": false, "message": "Invalid authentication credentials"})";
            return out;
        }
        Json body = Json::parse(r.body);
        const std::string reference = body["internalId"];
        std::lock_guard lock(mutex_);
        arrivals_.emplace(reference, Ms(system_clock::now() + offset_));
        last_slot_ = slot;
        arrived_.notify_all();
        auto [it, fresh] = paid_.emplace(reference, Payment{body["gamertag"], body["amount"]});
        Json data{{"transactionId", "tx-" + reference},
                  {"amount", it->second.msats},
                  {"status", "completed"}};
        out.body = Json{{"success", true}, {"data", data}}.dump();
        return out;
    }

    std::chrono::seconds offset_;
    std::mutex mutex_;
    std::map<std::string, Payment> paid_;
    std::multimap<std::string, std::int64_t> arrivals_;
    std::condition_variable arrived_;
    int last_slot_ = -1;
    FakeService service_;
};

// Three instance slots, as a load balancer's upstream list: a slot's port is 0 while its instance
// is down, and a new one after a restart.
class Fleet {
public:
    using SlotFlags = std::function<std::vector<std::string>(int slot)>;
    Fleet(std::string db, std::vector<std::string> flags, SlotFlags own)
        : db_(std::move(db)), flags_(std::move(flags)), own_(std::move(own)) {
        for (int i = 0; i < kInstances; ++i) Start(i);
    }
    int Port(int slot) const { return ports_[slot].load(); }
    void Kill(int slot) {
        ports_[slot] = 0;
        processes_[slot]->Kill();
        processes_[slot].reset();
    }
    void Start(int slot) {
        std::vector<std::string> flags = flags_;
        for (std::string& f : own_(slot)) flags.push_back(std::move(f));
        processes_[slot] = std::make_unique<ServerProcess>(HOSERUSH_SERVER_EXE, db_, flags);
        ports_[slot] = processes_[slot]->port();
        if (last_[slot]) earlier_.push_back(last_[slot]);
        last_[slot] = ports_[slot];
    }
    // The ports of the instances that were killed since (each restart is on a new port).
    const std::vector<int>& Killed() const { return earlier_; }

private:
    std::string db_;
    std::vector<std::string> flags_;
    SlotFlags own_;
    std::array<std::unique_ptr<ServerProcess>, kInstances> processes_;
    std::array<std::atomic<int>, kInstances> ports_{};
    std::array<int, kInstances> last_{};
    std::vector<int> earlier_;
};

// What the clients met: calls sent again after a dead connection or a busy store, first answers
// sent again because a call had been made before its instance died, and who answered.
struct Meetings {
    std::atomic<int> resent{0}, replayed{0};
    std::mutex mutex;
    std::map<int, int> answers_by_port;
};

// A client behind a round-robin balancer: each call goes to the next instance over a keep-alive
// connection; a call that meets a dead connection or a busy store goes to the next one, sent
// again under the same Idempotency-Key.
class Balanced {
public:
    Balanced(Fleet& fleet, Meetings& met, int first) : fleet_(fleet), met_(met), next_(first) {}
    ~Balanced() {
        std::lock_guard lock(met_.mutex);
        for (auto [port, n] : answers_) met_.answers_by_port[port] += n;
    }

    Reply Call(const Player& p, const std::string& function, const Json& args,
               const std::string& key) {
        const std::string body = Json{{"args", args}}.dump();
        const auto give_up = steady_clock::now() + 20s;  // a bound, never a speed check
        Reply r;
        for (int tries = 1; steady_clock::now() < give_up; ++tries) {
            const int slot = next_++ % kInstances;
            if (Client* c = Connection(slot)) {
                r = c->Send("POST", "/v1/functions/" + function, body, p.ticket, "application/json",
                            {{"Idempotency-Key", key}});
                if (r.status != 0 && r.status != 503) {
                    if (r.Header("Idempotent-Replayed") == "true") ++met_.replayed;
                    ++answers_[ports_[slot]];
                    return r;
                }
                ++met_.resent;
                connections_[slot].reset();
            }
            if (tries % kInstances == 0) std::this_thread::sleep_for(20ms);
        }
        return r;
    }

private:
    Client* Connection(int slot) {
        const int port = fleet_.Port(slot);
        if (port == 0) return nullptr;
        if (!connections_[slot] || ports_[slot] != port) {
            connections_[slot] = std::make_unique<Client>(port);
            ports_[slot] = port;
        }
        return connections_[slot].get();
    }

    Fleet& fleet_;
    Meetings& met_;
    unsigned next_;
    std::array<std::unique_ptr<Client>, kInstances> connections_;
    std::array<int, kInstances> ports_{};
    std::map<int, int> answers_;
};

enum class Op { Sats, Tokens, Withdraw, Enrol, Score };

struct Call {
    int player;
    Op op;
    std::int64_t amount;
    std::string key;
    int status;
    bool applied;  // the answer says the change was made
    std::string body;
    int day = 0;  // 0: sent and answered before midnight, 1: after it, -1: across it
};

std::string NewKey(std::mt19937_64& rng) {
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                  static_cast<unsigned long long>(rng()));
    return text;
}

Call MakeCall(Balanced& lb, const Player& p, int player, std::mt19937_64& rng) {
    Call c{player, Op::Sats, 0, NewKey(rng), 0, false, ""};
    const int roll = static_cast<int>(rng() % 100);
    std::string function;
    Json args;
    if (roll < 30) {
        c.amount = 1 + static_cast<std::int64_t>(rng() % 20);
        function = "UpdateBalance";
        args = {{"amount", c.amount}, {"type", "Storm Sats"}, {"symbol", "BTC"}};
    } else if (roll < 50) {
        c.op = Op::Tokens;
        c.amount = 1 + static_cast<std::int64_t>(rng() % 5);
        function = "UpdateBalance";
        args = {{"amount", c.amount}, {"type", "Storm Tokens"}, {"symbol", "ZLR"}};
    } else if (roll < 75) {
        c.op = Op::Withdraw;
        c.amount = 1 + static_cast<std::int64_t>(rng() % 25);
        function = "withdraw";
        args = {{"amount", c.amount}};
    } else if (roll < 85) {
        c.op = Op::Enrol;
        function = "enrollTournament";
    } else {
        c.op = Op::Score;
        c.amount = static_cast<std::int64_t>(rng() % 100000);
        function = "UpdateHighScore";
        args = {{"amount", c.amount}};
    }
    Reply r = lb.Call(p, function, args, c.key);
    c.status = r.status;
    c.body = r.body + r.error;
    if (r.status == 200) {
        const Json& result = r.json["result"];
        c.applied = result["success"] == true;
        if (c.op == Op::Withdraw)
            c.applied = c.applied &&
                        result["data"].get<std::string>().find("on its way") != std::string::npos;
    }
    return c;
}

TEST(Instances, ThreeInstancesKilledAtRandomKeepEveryAcknowledgedChangeOnce) {
    if (!OnPostgres())
        GTEST_SKIP() << "several instances share a PostgreSQL database; the SQLite store is the "
                        "one-machine embedded one";
    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);

    // Players with a linked account each, two to a gamer tag, made in-process on the database.
    TestServer setup([](Settings& s) { s.session_ttl = 24h; }, kMidnight - 1h);
    std::vector<Player> players;
    for (int i = 0; i < kPlayers; ++i) {
        players.push_back(setup.client().Login("storm-" + std::to_string(i)));
        ASSERT_EQ(setup.LinkZebedee(players[i], "Hose" + std::to_string(i / 2))["success"], true);
    }
    setup.Shutdown();
    const std::string db = setup.db_path();

    // The instances' clock reaches midnight a few seconds into the storm.
    const auto offset =
        std::chrono::ceil<std::chrono::seconds>(kMidnight - 6s - system_clock::now());
    const auto server_now = [&] { return system_clock::now() + offset; };
    Zebedee zebedee(offset);
    setenv("HOSERUSH_SERVER_PAYOUT_API_KEY", kPayoutKey, 1);
    auto n = [](std::int64_t v) { return std::to_string(v); };
    std::vector<std::string> flags;
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"dev-clock-offset", n(offset.count())},
             {"call-limit", "100000/s:100000"},
             {"db-readers", "8"},
             {"credit-rule", "Storm Sats=BTC:20:" + n(kSatsPerDay) + ":0"},
             {"credit-rule", "Storm Tokens=ZLR:5:" + n(kTokensPerDay) + ":0"},
             {"withdraw-daily-allowance", n(kAllowance)},
             {"tournament-fee", n(kFee)},
             {"tournament-prize-daily", n(kBoards[0].prize)},
             {"tournament-prize-weekly", n(kBoards[1].prize)},
             {"tournament-prize-monthly", n(kBoards[2].prize)},
             {"prize-check-interval", "1"},
             {"provider-timeout", "1"},
             {"payout-lease", "2"}})
        flags.insert(flags.end(), {"--" + name, value});
    // The prizes go to the reported scores: no verifier re-plays runs here.
    flags.push_back("--pay-reported-scores");
    Fleet fleet(db, flags, [&](int slot) {
        return std::vector<std::string>{"--payout-base-url", zebedee.Url(slot)};
    });
    ASSERT_LT(server_now(), kMidnight) << "the instances started too slowly";

    // The storm runs until a few seconds past midnight, a killer beside it. Every other kill is
    // aimed at an instance whose payment has gone out and whose answer is still on its way,
    // when one comes soon enough; chance alone may miss that moment in a whole storm.
    std::atomic<bool> over{false};
    Meetings met;
    std::mutex mutex;
    std::vector<Call> calls;
    std::vector<std::thread> clients;
    for (int k = 0; k < kClients; ++k) {
        clients.emplace_back([&, k, client_seed = rng()] {
            std::mt19937_64 own(client_seed);
            Balanced lb(fleet, met, k);
            std::vector<Call> mine;
            while (!over) {
                const int player = k % kPlayers;
                const TimePoint sent = server_now();
                mine.push_back(MakeCall(lb, players[player], player, own));
                const TimePoint answered = server_now();
                mine.back().day = answered < kMidnight ? 0 : sent >= kMidnight ? 1 : -1;
            }
            std::lock_guard lock(mutex);
            calls.insert(calls.end(), mine.begin(), mine.end());
        });
    }
    int kills = 0;
    std::string killer_error;
    try {
        // At least a few kills, however slowly the instances start.
        while (server_now() < kMidnight + 4s || kills < 5) {
            std::this_thread::sleep_for(milliseconds(300 + rng() % 900));
            int slot = kills % 2 == 0 ? zebedee.NextHeld(1000ms) : -1;
            if (slot < 0) slot = static_cast<int>(rng() % kInstances);
            fleet.Kill(slot);
            ++kills;
            std::this_thread::sleep_for(milliseconds(rng() % 400));
            fleet.Start(slot);
        }
    } catch (const std::exception& e) {
        killer_error = e.what();
    }
    over = true;
    for (auto& t : clients) t.join();
    ASSERT_EQ(killer_error, "") << "an instance did not start again";

    // Every call has its answer; the payouts still pending drain, the ended periods settle.
    int cap_refusals = 0, allowance_refusals = 0;
    for (const Call& c : calls) {
        ASSERT_TRUE(c.status == 200 || c.status == 409) << c.status << " " << c.body;
        const bool said_no = !c.applied && c.op != Op::Enrol && c.op != Op::Score;
        cap_refusals += said_no && c.body.find("Daily limit") != std::string::npos;
        allowance_refusals += said_no && (c.body.find("left to withdraw") != std::string::npos ||
                                          c.body.find("have been withdrawn") != std::string::npos);
    }
    EXPECT_GT(met.resent.load(), 0) << "no kill met a call in flight";
    EXPECT_GT(met.replayed.load(), 0) << "no kill fell between a change and its answer";
    for (int port : fleet.Killed())
        EXPECT_GT(met.answers_by_port[port], 0) << "no client found the instance on " << port;
    ASSERT_TRUE(Eventually(
        [&] { return DbScalar(db, "SELECT COUNT(*) FROM payouts WHERE status = 'pending'") == 0; },
        30));
    ASSERT_TRUE(Eventually(
        [&] { return DbScalar(db, "SELECT COUNT(*) FROM tournament_settlements") >= 3; }, 10));

    // Every balance is the sum of its ledger.
    EXPECT_EQ(DbScalar(db,
                       "SELECT COUNT(*) FROM balances b FULL JOIN (SELECT player_id, currency, "
                       "SUM(amount) AS s FROM ledger GROUP BY 1, 2) l USING (player_id, currency) "
                       "WHERE COALESCE(b.amount, 0) <> COALESCE(l.s, 0)"),
              0);

    // No day over a cap, for a player or for a payout account.
    auto most = [&](const std::string& key, const std::string& reasons, const std::string& join) {
        return DbScalar(db, "SELECT COALESCE(MAX(s), 0) FROM (SELECT " + key +
                                ", l.at_ms / 86400000, ABS(SUM(l.amount)) AS s FROM ledger l " +
                                join + " WHERE l.reason IN (" + reasons + ") GROUP BY 1, 2) t");
    };
    const std::string by_tag = "JOIN linked_accounts a ON a.player_id = l.player_id";
    EXPECT_LE(most("l.player_id", "'Storm Sats'", ""), kSatsPerDay);
    EXPECT_LE(most("l.player_id", "'Storm Tokens'", ""), kTokensPerDay);
    EXPECT_LE(most("l.player_id", "'withdraw', 'withdraw refund'", ""), kAllowance);
    EXPECT_LE(most("lower(a.gamertag)", "'withdraw', 'withdraw refund'", by_tag), kAllowance);
    EXPECT_GT(cap_refusals, 0) << "the daily caps were never contested";
    EXPECT_GT(allowance_refusals, 0) << "the allowances were never contested";

    // Every acknowledged change is there once, and nothing else: the keys kept are the keys of
    // the 200 answers, and each player's ledger, enrolments and scores are what they said.
    for (int i = 0; i < kPlayers; ++i) {
        SCOPED_TRACE("player " + std::to_string(i));
        const std::string id = Quoted(players[i].id);
        std::set<std::string> answered;
        std::map<Op, std::pair<std::int64_t, std::int64_t>> made;  // count, sum
        for (const Call& c : calls) {
            if (c.player != i) continue;
            if (c.status == 200) answered.insert(c.key);
            if (!c.applied) continue;
            ++made[c.op].first;
            made[c.op].second += c.amount;
        }
        std::vector<std::string> kept = Rows(db, "key",
                                             "FROM idempotent_answers WHERE player_id = " + id),
                                 lost, unseen;
        std::sort(kept.begin(), kept.end());
        std::set_difference(answered.begin(), answered.end(), kept.begin(), kept.end(),
                            std::back_inserter(lost));
        std::set_difference(kept.begin(), kept.end(), answered.begin(), answered.end(),
                            std::back_inserter(unseen));
        EXPECT_EQ(lost.size(), 0u) << "acknowledged, not kept: " << (lost.empty() ? "" : lost[0]);
        EXPECT_EQ(unseen.size(), 0u)
            << "kept, never answered: " << (unseen.empty() ? "" : unseen[0]);
        auto ledger = [&](const std::string& reason) {
            return std::pair{
                DbScalar(db, "SELECT COUNT(*) FROM ledger WHERE player_id = " + id +
                                 " AND reason = '" + reason + "'"),
                DbScalar(db, "SELECT COALESCE(ABS(SUM(amount)), 0) FROM ledger WHERE player_id = " +
                                 id + " AND reason = '" + reason + "'")};
        };
        EXPECT_EQ(ledger("Storm Sats"), made[Op::Sats]);
        EXPECT_EQ(ledger("Storm Tokens"), made[Op::Tokens]);
        EXPECT_EQ(ledger("withdraw"), made[Op::Withdraw]);
        EXPECT_EQ(DbScalar(db, "SELECT COUNT(*) FROM payouts WHERE player_id = " + id),
                  made[Op::Withdraw].first);
        EXPECT_EQ(ledger("tournament fee"),
                  std::pair(made[Op::Enrol].first, made[Op::Enrol].first * kFee));
        EXPECT_EQ(DbScalar(db, "SELECT COUNT(*) FROM enrolments WHERE player_id = " + id),
                  made[Op::Enrol].first);
        // A board keeps the best score of its period; a score sent across midnight may count
        // on either side, or on neither once the day was settled.
        for (const Board& board : kBoards)
            for (int day : {0, 1}) {
                std::int64_t surely = -1, maybe = -1;
                for (const Call& c : calls)
                    if (c.player == i && c.op == Op::Score && c.applied) {
                        if (c.day == day) surely = std::max(surely, c.amount);
                        if (c.day == day || c.day == -1) maybe = std::max(maybe, c.amount);
                    }
                const std::int64_t kept_best = DbScalar(
                    db, std::string("SELECT COALESCE(MAX(value), -1) FROM statistics "
                                    "WHERE name = '") +
                            board.name + "' AND player_id = " + id +
                            " AND period = " + n(day == 0 ? board.ended : Ms(kMidnight) / 1000));
                EXPECT_GE(kept_best, surely) << board.name << " day " << day;
                EXPECT_LE(kept_best, maybe) << board.name << " day " << day;
            }
    }

    // Every payout was paid once, as recorded, and never sent again after it was settled.
    EXPECT_EQ(DbScalar(db, "SELECT COUNT(*) FROM payouts WHERE status <> 'paid'"), 0);
    const auto paid = zebedee.Paid();
    const auto arrivals = zebedee.Arrivals();
    const auto rows = Rows(db, "reference, destination, amount, finished_ms", "FROM payouts");
    EXPECT_EQ(paid.size(), rows.size());
    EXPECT_GT(arrivals.size(), rows.size()) << "no kill fell between a payment and its answer";
    for (const auto& row : rows) {
        auto f = Split(row);
        ASSERT_EQ(f.size(), 4u) << row;
        auto it = paid.find(f[0]);
        ASSERT_NE(it, paid.end()) << "never paid: " << row;
        EXPECT_EQ(it->second.gamertag, f[1]);
        EXPECT_EQ(it->second.msats, n(std::stoll(f[2]) * 1000));
        auto [from, to] = arrivals.equal_range(f[0]);
        for (auto a = from; a != to; ++a)
            EXPECT_LE(a->second, std::stoll(f[3])) << "sent again after it was settled: " << row;
    }

    // The day, week and month that ended were each settled once, by one instance or another,
    // and their prize went once to the top enrolled player.
    for (const Board& board : kBoards) {
        SCOPED_TRACE(board.kind);
        const std::string kind = Quoted(board.kind), start = n(board.ended);
        EXPECT_EQ(DbScalar(db, "SELECT COUNT(*) FROM tournament_settlements WHERE kind = " + kind +
                                   " AND period = " + start),
                  1);
        const std::string winner =
            DbText(db, "SELECT winner FROM tournament_settlements WHERE kind = " + kind +
                           " AND period = " + start);
        const std::string top =
            DbText(db, std::string("SELECT s.player_id FROM statistics s JOIN enrolments e ON "
                                   "e.player_id = s.player_id AND e.period = ") +
                           n(kBoards[1].ended) + " AND e.at_ms < " + n(Ms(kMidnight)) +
                           " WHERE s.name = '" + board.name + "' AND s.period = " + start +
                           " ORDER BY s.value DESC, s.seq LIMIT 1");
        EXPECT_FALSE(top.empty()) << "nobody enrolled scored before midnight";
        EXPECT_EQ(winner, top);
        EXPECT_EQ(
            Rows(db, "player_id, amount",
                 "FROM ledger WHERE reason = '" + std::string(board.kind) + " tournament prize'"),
            std::vector<std::string>{top + "|" + n(board.prize)});
    }
    EXPECT_EQ(DbScalar(db, "SELECT COUNT(*) FROM tournament_settlements WHERE period >= " +
                               n(Ms(kMidnight) / 1000)),
              0)
        << "a period that has not ended was settled";
    unsetenv("HOSERUSH_SERVER_PAYOUT_API_KEY");
}

}  // namespace
}  // namespace hrtest
