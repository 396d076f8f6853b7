// Money under pressure: many clients at once, and a server killed with SIGKILL mid-load.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <random>
#include <thread>

#include "support.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;

// One withdrawal that the server answered with success. The player is an index into the test's
// list, and the day counts from 0 as the clients loop.
struct Withdrawal {
    int player;
    int day;
    std::int64_t amount;
};

// The clients' own record of successful withdrawals is compared with the balances, the ledger and
// the payouts once everything has settled.
TEST(Concurrency, ThirtyTwoClientsLeaveEveryBalanceEqualToItsLedger) {
    TestServer srv([](Settings& s) {
        // Each player logs in once, and the barrier then moves the clock by two days. The tickets
        // have to outlive that.
        s.session_ttl = std::chrono::hours(24 * 30);
        s.economy.balance_rules["Load Test"] = {"BTC", 40, 0, 0};
        // Eight clients per player, far faster than a player; the clock moves only by days.
        s.limits.calls_per_player.burst = 10'000;
    });
    // Eight clients share each player and make 30 calls on each of two days, at most 8 * 30 * 2 =
    // 480 calls per player. The burst above covers them even though the clock gives no refill
    // within a day.
    constexpr int kPlayers = 4, kClients = 32, kDays = 2, kOpsPerDay = 30;
    std::vector<Player> players;
    for (int i = 0; i < kPlayers; ++i) {
        players.push_back(srv.client().Login("load-" + std::to_string(i)));
        ASSERT_EQ(srv.LinkZebedee(players[i], "tag" + std::to_string(i))["success"], true);
    }

    // Guards the list of paid withdrawals, which all client threads append to.
    std::mutex mutex;
    std::vector<Withdrawal> paid;
    std::atomic<int> refused_for_allowance{0}, failures{0};
    // The clock moves when all 32 clients have arrived and before any is let go, so no request is
    // under way at midnight and each falls on the day its client counts. std::barrier requires the
    // function to be noexcept. A client that left its loop early would leave the others waiting.
    std::barrier day_over(kClients, [&]() noexcept { srv.clock().Advance(24h); });
    std::vector<std::thread> clients;
    for (int k = 0; k < kClients; ++k) {
        clients.emplace_back([&, k] {
            Client client(srv.port());
            const Player& p = players[k % kPlayers];
            // The fixed seed gives each client the same rolls in every run; only the order between
            // the clients varies.
            std::mt19937 rng(k);
            for (int day = 0; day < kDays; ++day) {
                for (int op = 0; op < kOpsPerDay; ++op) {
                    // Of ten rolls, four credit BTC, three withdraw, and one each subtracts
                    // points, credits ZLR and reads the balance.
                    int roll = rng() % 10;
                    Json r;
                    if (roll < 4) {
                        r = client.Call(p, "UpdateBalance",
                                        {{"amount", 40}, {"type", "Load Test"}, {"symbol", "BTC"}});
                    } else if (roll < 7) {
                        // Amounts run from 1 to 60, so a player with eight clients soon reaches
                        // the day's 200.
                        std::int64_t amount = 1 + rng() % 60;
                        r = client.Call(p, "withdraw", {{"amount", amount}});
                        if (r.is_object() && r["success"] == true) {
                            std::lock_guard lock(mutex);
                            paid.push_back({k % kPlayers, day, amount});
                        } else if (r.is_object() && r["data"].get<std::string>().find("today") !=
                                                        std::string::npos) {
                            // Only refusals that speak of today are counted here. Others, such as
                            // a balance that is too small, are expected and ignored.
                            ++refused_for_allowance;
                        }
                    } else if (roll < 8) {
                        // Refused when the balance is too small; either answer is right here.
                        client.Succeeds(p, "subtractPoint",
                                        {{"amount", 1 + static_cast<int>(rng() % 30)}});
                        // Skips the check below: r was never filled on this path, and a null would
                        // count as a failure.
                        continue;
                    } else if (roll < 9) {
                        r = client.Call(p, "UpdateBalance",
                                        {{"amount", 1}, {"type", "Add Zelnar"}, {"symbol", "ZLR"}});
                    } else {
                        r = client.Call(p, "GetBalance", {{"symbol", "BTC"}});
                        // A negative balance must not be visible even for a moment, so it is
                        // looked for during the load and not only at the end.
                        if (r.is_object() && r["data"].get<std::int64_t>() < 0) ++failures;
                    }
                    if (!r.is_object()) ++failures;
                }
                day_over.arrive_and_wait();
            }
        });
    }
    for (auto& t : clients) t.join();
    ASSERT_EQ(failures.load(), 0);
    // Payouts have to be finished first, because the sums below count refunds and rows with status
    // 'paid'.
    ASSERT_TRUE(srv.SettlePayouts());

    // The integer division rounds the first entry's time down to midnight UTC. The days that
    // follow are whole multiples of 86400000 ms from there.
    const std::int64_t first_day =
        DbScalar(srv.db_path(), "SELECT MIN(at_ms) FROM ledger") / 86400000 * 86400000;
    for (int i = 0; i < kPlayers; ++i) {
        const std::string& id = players[i].id;
        for (const char* currency : {"BTC", "ZLR"}) {
            EXPECT_EQ(srv.StoredBalance(id, currency), srv.LedgerSum(id, currency))
                << id << " " << currency;
            EXPECT_GE(srv.StoredBalance(id, currency), 0);
        }
        for (int day = 0; day < kDays; ++day) {
            std::int64_t answered = 0;
            for (const auto& w : paid)
                if (w.player == i && w.day == day) answered += w.amount;
            std::int64_t from = first_day + day * 86400000LL, to = from + 86400000LL;
            // Withdrawals are negative in the ledger and refunds positive, so the sum is negated.
            // A withdrawal of 50 that was refunded adds up to 0.
            std::int64_t in_ledger =
                -DbScalar(srv.db_path(),
                          "SELECT COALESCE(SUM(amount), 0) FROM ledger WHERE player_id = '" + id +
                              "' AND reason IN ('withdraw', 'withdraw refund') AND at_ms >= " +
                              std::to_string(from) + " AND at_ms < " + std::to_string(to));
            // 200 is the most that one player may withdraw in a day, however many clients ask at
            // once.
            EXPECT_LE(answered, 200) << "player " << i << " day " << day;
            EXPECT_EQ(in_ledger, answered) << "player " << i << " day " << day;
        }
    }
    // What was paid out in total must be what the clients were told, neither more nor less.
    EXPECT_EQ(DbScalar(srv.db_path(), "SELECT SUM(amount) FROM payouts WHERE status = 'paid'"),
              [&] {
                  std::int64_t s = 0;
                  for (auto& w : paid) s += w.amount;
                  return s;
              }());
    // If no client had ever been refused for it, the check against 200 would prove nothing.
    EXPECT_GT(refused_for_allowance.load(), 0) << "the allowance was never contested";
}

// A change counts as acknowledged once its client has read a successful answer. After the kill and
// a restart on the same database, each of those must still be there.
TEST(Durability, AServerKilledUnderLoadKeepsEveryAcknowledgedChange) {
    TempDir dir;
    TestDatabase database(dir.path(), "kill");
    const std::string db = database.address();
    // Each client calls as fast as it can, far beyond a player.
    const std::vector<std::string> flags = {"--credit-rule",  "Load Test=ZLR:1:0:0",
                                            "--http-threads", "32",
                                            "--call-limit",   "100000/s:100000"};
    constexpr int kClients = 12;
    // Slot k is written only by client k's thread and read after the join, so neither vector needs
    // a lock.
    std::vector<std::int64_t> acked(kClients, 0);
    std::vector<std::vector<std::string>> follows(kClients);
    {
        // The inner scope ends the first server's process object before the second one starts on
        // the same database.
        ServerProcess server(HOSERUSH_SERVER_EXE, db, flags);
        std::atomic<bool> stop{false};
        std::atomic<std::int64_t> total_acked{0};
        std::latch logged_in(kClients);
        std::vector<std::thread> clients;
        for (int k = 0; k < kClients; ++k) {
            clients.emplace_back([&, k] {
                Client client(server.port());
                Player p = client.Login("survivor-" + std::to_string(k));
                logged_in.count_down();
                // Every fourth request, n = 3, 7, 11 and so on, is a follow with a name of its
                // own; the rest are credits of 1. A client sends its next request only after the
                // answer to the last.
                for (int n = 0; !stop; ++n) {
                    Reply r =
                        n % 4 == 3
                            ? client.CallRaw(
                                  p, "follow",
                                  Json{{"args", {{"name", "f" + std::to_string(n)}}}}.dump())
                            : client.CallRaw(
                                  p, "UpdateBalance",
                                  R"({"args": {"amount": 1, "type": "Load Test", "symbol": "ZLR"}})");
                    // The request cut off by the kill ends here without being counted, though the
                    // server may have stored it.
                    if (r.status != 200) break;  // the server is gone
                    if (r.json["result"]["success"] != true) continue;
                    if (n % 4 == 3)
                        follows[k].push_back("f" + std::to_string(n));
                    else
                        ++acked[k], ++total_acked;
                }
            });
        }
        // Waiting for all the logins keeps the kill from hitting a client that has no account yet.
        logged_in.wait();
        // Kill in the middle of the load, once a good number of changes were acknowledged.
        auto deadline = std::chrono::steady_clock::now() + 5s;
        // The server is a separate process, so real time is used. After five seconds the kill
        // comes anyway, and the check on the total decides whether the load was enough.
        while (total_acked < 1000 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        // The kill has to come before stop is set, or the clients could finish their last requests
        // in peace and nothing would be in flight.
        server.Kill();
        stop = true;
        for (auto& t : clients) t.join();
    }
    std::int64_t total = 0;
    for (auto n : acked) total += n;
    ASSERT_GT(total, 100) << "too little load reached the server before the kill";

    ServerProcess again(HOSERUSH_SERVER_EXE, db, flags);
    Client client(again.port());
    for (int k = 0; k < kClients; ++k) {
        // With create false the login succeeds only if the account itself survived.
        Player p = client.Login("survivor-" + std::to_string(k), false);
        std::int64_t balance = client.Balance(p, "ZLR");
        // With 250 acknowledged credits the balance may be 250 or 251: each client has at most one
        // unanswered request, and each credit is worth 1.
        EXPECT_GE(balance, acked[k]) << "an acknowledged credit was lost";
        EXPECT_LE(balance, acked[k] + 1) << "more than the one request in flight was kept";
        // ZLR credits are the only money these players moved, so the sum needs no filter by
        // currency.
        EXPECT_EQ(DbScalar(db, "SELECT SUM(amount) FROM ledger WHERE player_id = '" + p.id + "'"),
                  balance);
        // A count of exactly 1 rules out both a lost follow and a doubled one.
        for (const auto& name : follows[k])
            EXPECT_EQ(DbScalar(db, "SELECT COUNT(*) FROM follows WHERE player_id = '" + p.id +
                                       "' AND name = '" + name + "'"),
                      1);
    }
    if (!OnPostgres()) {
        EXPECT_EQ(DbText(db, "PRAGMA integrity_check"), "ok");
    }
    EXPECT_EQ(again.Terminate(), 0) << "SIGTERM stops the server cleanly";
}

}  // namespace
}  // namespace hrtest
