// A score or an enrolment made just before a period ends may reach the store only after another
// request (or another instance) has settled that period. It must not leave a board whose top
// enrolled player is not the one the prize went to.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <thread>

#include "support.hpp"

namespace hrtest {
namespace {

// Each tournament that ended at midnight was paid to `winner`, and its board's top enrolled player
// (by the stored rows alone) is that same player.
void ExpectPaidToTheTop(TestServer& srv, const std::string& winner) {
    struct Tournament {
        const char *kind, *board, *start;
    };
    for (const Tournament& t :
         {Tournament{"daily", "PlayerScoreDaily", "2025-08-31T00:00:00Z"},
          Tournament{"weekly", "PlayerScore", "2025-08-25T00:00:00Z"},
          Tournament{"monthly", "PlayerScoreMonthly", "2025-08-01T00:00:00Z"}}) {
        SCOPED_TRACE(t.kind);
        const std::string period = std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(At(t.start).time_since_epoch())
                .count());
        EXPECT_EQ(DbText(srv.db_path(),
                         std::string("SELECT winner FROM tournament_settlements WHERE kind = '") +
                             t.kind + "' AND period = " + period),
                  winner);
        EXPECT_EQ(DbText(srv.db_path(),
                         std::string("SELECT s.player_id FROM statistics s JOIN enrolments e ON "
                                     "e.player_id = s.player_id AND e.at_ms < ") +
                             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                At("2025-09-01T00:00:00Z").time_since_epoch())
                                                .count()) +
                             " WHERE s.name = '" + t.board + "' AND s.period = " + period +
                             " ORDER BY s.value DESC, s.seq LIMIT 1"),
                  winner)
            << "the board's top enrolled player is not the one paid";
    }
}

// Holds the late player's call at a row lock taken with `lock_sql`, moves the clock past midnight,
// lets a request settle the day, the week and the month, then lets the call go on.
void SettleWhileHeld(TestServer& srv, const Player& late, const std::string& lock_sql,
                     const std::string& function, const std::string& body) {
    pqxx::connection holder(srv.db_path());
    pqxx::work hold(holder);
    hold.exec(lock_sql);
    std::thread call([&] {
        Client own(srv.port());
        Reply r = own.CallRaw(late, function, body);
        EXPECT_TRUE(r.status == 200 || r.status == 409) << r.status << " " << r.body;
    });
    const bool waiting = Eventually([&] {
        return DbScalar(srv.db_path(),
                        "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                        "current_database() AND wait_event_type = 'Lock'") > 0;
    });
    bool settled = false;
    if (waiting) {
        srv.clock().Set(At("2025-09-01T00:00:05Z"));
        Player someone = srv.client().Login("someone");
        srv.client().Balance(someone, "BTC");
        settled = Eventually([&] {
            return srv.Scalar(
                       "SELECT COUNT(*) FROM tournament_settlements WHERE kind = 'monthly'") == 1;
        });
    }
    hold.commit();
    call.join();
    ASSERT_TRUE(waiting) << "the call never waited at the lock";
    ASSERT_TRUE(settled) << "midnight settled nothing";
}

TEST(Settlement, AScoreThatCommitsAfterItsPeriodWasSettledLeavesTheWinnerOnTop) {
    if (!OnPostgres())
        GTEST_SKIP() << "holds a write back with a PostgreSQL row lock; one SQLite writer commits "
                        "each write before the next begins";
    TestServer srv(
        [](Settings& s) {
            s.economy.tournament_fee = 0;
            s.prizes_need_verified_runs = false;
        },
        At("2025-08-31T23:59:00Z"));
    Client& c = srv.client();
    Player first = c.Login("first"), late = c.Login("late");
    for (const Player* p : {&first, &late}) ASSERT_TRUE(c.Succeeds(*p, "enrollTournament"));
    ASSERT_TRUE(c.Succeeds(first, "UpdateHighScore", {{"amount", 100}}));
    ASSERT_TRUE(c.Succeeds(late, "UpdateHighScore", {{"amount", 50}}));
    // The late player's better score is sent before midnight and held at the boards' rows.
    SettleWhileHeld(srv, late, "SELECT 1 FROM boards FOR UPDATE", "UpdateHighScore",
                    R"({"args": {"amount": 200}})");
    ExpectPaidToTheTop(srv, first.id);
}

TEST(Settlement, AnEnrolmentThatCommitsAfterItsDayWasSettledLeavesTheWinnerOnTop) {
    if (!OnPostgres())
        GTEST_SKIP() << "holds a write back with a PostgreSQL row lock; one SQLite writer commits "
                        "each write before the next begins";
    TestServer srv(
        [](Settings& s) {
            s.economy.tournament_fee = 1;
            s.economy.balance_rules["Fee"] = {"ZLR", 1, 0, 0};
            s.prizes_need_verified_runs = false;
        },
        At("2025-08-31T23:59:00Z"));
    Client& c = srv.client();
    Player first = c.Login("first"), late = c.Login("late");
    for (const Player* p : {&first, &late})
        ASSERT_TRUE(
            c.Succeeds(*p, "UpdateBalance", {{"amount", 1}, {"type", "Fee"}, {"symbol", "ZLR"}}));
    ASSERT_TRUE(c.Succeeds(first, "enrollTournament"));
    ASSERT_TRUE(c.Succeeds(first, "UpdateHighScore", {{"amount", 100}}));
    ASSERT_TRUE(c.Succeeds(late, "UpdateHighScore", {{"amount", 200}}));
    // The better player's enrolment is sent before midnight and held at the fee's row.
    SettleWhileHeld(srv, late,
                    "SELECT 1 FROM balances WHERE player_id = '" + late.id + "' FOR UPDATE",
                    "enrollTournament", R"({"args": null})");
    ExpectPaidToTheTop(srv, first.id);
}

}  // namespace
}  // namespace hrtest
