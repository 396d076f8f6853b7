// A score made just before a period ends may reach the store only after another request (or
// another instance) has settled that period. It must not leave a board whose top enrolled player
// is not the one the prize went to.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <thread>

#include "support.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;

TEST(Settlement, AScoreThatCommitsAfterItsPeriodWasSettledLeavesTheWinnerOnTop) {
    if (!OnPostgres())
        GTEST_SKIP() << "holds a score's write back with a PostgreSQL row lock; one SQLite writer "
                        "commits each write before the next begins";
    TestServer srv([](Settings& s) { s.economy.tournament_fee = 0; }, At("2025-08-31T23:59:00Z"));
    Client& c = srv.client();
    Player first = c.Login("first"), late = c.Login("late");
    for (const Player* p : {&first, &late}) ASSERT_TRUE(c.Succeeds(*p, "enrollTournament"));
    ASSERT_TRUE(c.Succeeds(first, "UpdateHighScore", {{"amount", 100}}));
    ASSERT_TRUE(c.Succeeds(late, "UpdateHighScore", {{"amount", 50}}));

    // The late player's better score is sent before midnight and held at the boards' rows.
    pqxx::connection holder(srv.db_path());
    pqxx::work hold(holder);
    hold.exec("SELECT 1 FROM boards FOR UPDATE");
    std::thread score([&] {
        Client own(srv.port());
        Reply r = own.CallRaw(late, "UpdateHighScore", R"({"args": {"amount": 200}})");
        EXPECT_TRUE(r.status == 200 || r.status == 409) << r.status << " " << r.body;
    });
    ASSERT_TRUE(Eventually([&] {
        return DbScalar(srv.db_path(),
                        "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                        "current_database() AND wait_event_type = 'Lock'") > 0;
    }));
    // Midnight: the next request settles the day, the week and the month.
    srv.clock().Set(At("2025-09-01T00:00:05Z"));
    c.Balance(first, "BTC");
    ASSERT_TRUE(Eventually([&] {
        return srv.Scalar("SELECT COUNT(*) FROM tournament_settlements WHERE kind = 'monthly'") ==
               1;
    }));
    hold.commit();
    score.join();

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
        const std::string winner = DbText(
            srv.db_path(), std::string("SELECT winner FROM tournament_settlements WHERE kind = '") +
                               t.kind + "' AND period = " + period);
        const std::string top =
            DbText(srv.db_path(), std::string("SELECT player_id FROM statistics WHERE name = '") +
                                      t.board + "' AND period = " + period +
                                      " ORDER BY value DESC, seq LIMIT 1");
        EXPECT_EQ(winner, first.id);
        EXPECT_EQ(top, winner) << "the board's top enrolled player is not the one paid";
    }
}

}  // namespace
}  // namespace hrtest
