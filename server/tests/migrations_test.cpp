// The schema as numbered files: a new file gets every one once, a reopened file none again, a
// file an older server left (before the numbered files) is brought up to date without losing rows,
// and a store that kept device identifiers in the clear keeps its players, without the clear ids.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>
#include <atomic>

#include "store/migrations.hpp"
#include "crypto.hpp"
#include "store/store.hpp"
#include "support.hpp"
#include "text.hpp"

namespace hrtest {
namespace {

using namespace hoserush::server;

// The inner query sorts the numbers before they are joined, giving a text such as "1,2,3".
// group_concat is SQLite's, so only the SQLite tests use this.
std::string AppliedNumbers(const std::string& db) {
    return DbText(db,
                  "SELECT group_concat(number, ',') FROM (SELECT number FROM schema_migrations "
                  "ORDER BY number)");
}

// Joined with bare commas, the same form AppliedNumbers gives, so the two can be compared as text.
std::string AllNumbers() {
    std::string out;
    for (const Migration& m : SqliteMigrations())
        out += (out.empty() ? "" : ",") + std::to_string(m.number);
    return out;
}

// Each list is counted from 1 on its own, so a gap, a repeat or a swap fails with the name of the
// migration.
TEST(SqliteMigrations, AreNumberedInOrderWithoutGaps) {
    int expected = 1;
    for (const Migration& m : SqliteMigrations()) EXPECT_EQ(m.number, expected++) << m.name;
    expected = 1;
    for (const Migration& m : PostgresMigrations()) EXPECT_EQ(m.number, expected++) << m.name;
}

TEST(SqliteMigrations, ANewFileGetsEachOnceAndAReopenedOneNoneAgain) {
    TempDir dir;
    const std::string db = (dir.path() / "db").string();
    // The store is held only for this one statement, so the next open has to read the recorded
    // numbers from the file.
    OpenSqliteStore({db})->Write([](Tx& tx) { tx.InsertPlayer({"p1", "device-1", {}, {}, 1}); });
    EXPECT_EQ(AppliedNumbers(db), AllNumbers());
    // A second open (a restart, or another process on the file) applies nothing twice.
    OpenSqliteStore({db});
    EXPECT_EQ(AppliedNumbers(db), AllNumbers());
    EXPECT_EQ(DbScalar(db, "SELECT COUNT(*) FROM schema_migrations"),
              static_cast<std::int64_t>(SqliteMigrations().size()));
    // The player written before the second open is still there, so reopening did not rebuild the
    // tables.
    EXPECT_EQ(DbScalar(db, "SELECT COUNT(*) FROM players"), 1);
}

// Three threads open the same new database at once, so they compete to apply the same migrations.
// All must succeed, and the table must list each one once.
TEST(Migrations, InstancesStartingTogetherApplyEachOnce) {
    TempDir dir;
    TestDatabase database(dir.path(), "db");
    // The two databases have separate lists, so the expected count depends on which one the tests
    // run on.
    const auto& all = OnPostgres() ? PostgresMigrations() : SqliteMigrations();
    std::vector<std::thread> starts;
    std::atomic<int> opened{0};
    for (int i = 0; i < 3; ++i)
        starts.emplace_back([&] {
            // Counted only after the open has returned, so a count of three means that every start
            // got a store.
            OpenTestStore(database.address(), 1);
            ++opened;
        });
    for (auto& t : starts) t.join();
    EXPECT_EQ(opened.load(), 3);
    EXPECT_EQ(DbScalar(database.address(), "SELECT COUNT(*) FROM schema_migrations"),
              static_cast<std::int64_t>(all.size()));
    EXPECT_EQ(DbScalar(database.address(), "SELECT MAX(number) FROM schema_migrations"),
              all.back().number);
    // The schema is whole: a write that touches the product's and the stand-ins' tables.
    OpenTestStore(database.address(), 1)->Write([](Tx& tx) {
        tx.InsertPlayer({"p1", "device-1", {}, {}, 1});
        EXPECT_TRUE(tx.WalletDeposit("ref-1", "acct", "BTC", 5, 1));
    });
}

// A store as the servers that kept device identifiers in the clear left it: every numbered file
// before the one that hashes them.
void ApplyMigrationsBeforeHashedIds(const std::string& address) {
    const bool postgres = IsPostgresAddress(address);
    if (!postgres) std::ofstream(address, std::ios::app).close();  // an empty file is a database
    DbExec(address,
           "CREATE TABLE schema_migrations(number INTEGER PRIMARY KEY, name TEXT NOT NULL, "
           "applied_ms BIGINT NOT NULL)");
    for (const Migration& m : postgres ? PostgresMigrations() : SqliteMigrations()) {
        if (std::string_view(m.name).find("custom_ids_hashed") != std::string_view::npos) return;
        DbExec(address, std::string(m.sql));
        DbExec(address, "INSERT INTO schema_migrations VALUES(" + std::to_string(m.number) + ", '" +
                            std::string(m.name) + "', 1)");
    }
    FAIL() << "no migration hashes the device identifiers";
}

TEST(Migrations, PlayersOfAStoreWithClearIdentifiersLogInAsBeforeAndNoIdentifierIsLeft) {
    TempDir dir;
    TestDatabase database(dir.path(), "older");
    ApplyMigrationsBeforeHashedIds(database.address());
    struct Older {
        std::string player, custom_id;
        std::int64_t sats;
    };
    // A game's identifier, and one of the few from before the game made its own (UTF-8 too).
    const Older players[] = {{"A1B2C3D4E5F60718", "8c1f4e2ab90d4c7e9f3a6b5d2e1c0f97", 120},
                             {"0F1E2D3C4B5A6978", "appareil-d\u00e9j\u00e0-vu", 7}};
    for (const Older& p : players)
        DbExec(database.address(), "INSERT INTO players(id, custom_id, created_ms) VALUES('" +
                                       p.player + "', '" + p.custom_id +
                                       "', 1); INSERT INTO balances(player_id, currency, amount) "
                                       "VALUES('" +
                                       p.player + "', 'BTC', " + std::to_string(p.sats) + "), ('" +
                                       p.player + "', 'ZLR', 0)");

    TestServer srv([&](Settings& s) { UseStore(s, database.address()); });
    for (const Older& p : players) {
        Reply login = srv.client().Send("POST", "/v1/login/custom-id",
                                        Json{{"custom_id", p.custom_id}}.dump());
        ASSERT_EQ(login.status, 200) << p.custom_id << ": " << login.body;
        EXPECT_EQ(login.json["player_id"], p.player);
        EXPECT_EQ(login.json["newly_created"], false);
        EXPECT_EQ(login.json["virtual_currency"]["BTC"], p.sats);
    }
    EXPECT_EQ(DbScalar(database.address(), "SELECT COUNT(*) FROM players"), 2);
    // Stopped, a SQLite file has taken its log in: the file is what a backup copies.
    srv.Shutdown();
    const std::string bytes = StoredBytes(database.address());
    ASSERT_NE(bytes.find(players[0].player), std::string::npos) << "the scan reads what is stored";
    for (const Older& p : players)
        EXPECT_EQ(bytes.find(p.custom_id), std::string::npos) << p.custom_id << " left in clear";
}

TEST(Migrations, NamesThatBecameOneAreKeptByTheFirstRegisteredAndTheOthersNameThemselvesAgain) {
    TempDir dir;
    TestDatabase database(dir.path(), "older");
    // The store as the migration leaves it for the server: the keys still of the older rule.
    OpenTestStore(database.address(), 1);
    ASSERT_EQ(DbScalar(database.address(), "SELECT COUNT(*) FROM display_name_keys_pending"), 1);
    struct Older {
        const char* id;
        const char* name;
        bool keeps;
    };
    // In the order they registered; the older rule lower-cased its keys, so all were distinct.
    const Older players[] = {
        {"P1", "STRASSE", true},
        {"P2", "Stra\u00dfe", false},              // one name with P1's now
        {"P3", "\u03c6\u03c9\u03c2", true},        // φως
        {"P4", "\u03a6\u03a9\u03a3", false},       // ΦΩΣ
        {"P5", "\uff26\uff29\uff32\uff25", true},  // full-width FIRE
        {"P6", "Fire", false},
        {"P7", "Hosemaster", true},
    };
    int registered = 0;
    for (const Older& p : players)
        DbExec(database.address(),
               "INSERT INTO players(id, custom_id_hash, display_name, display_name_key, "
               "created_ms) VALUES('" +
                   std::string(p.id) + "', '" + Sha256Hex(std::string("device-") + p.id) + "', '" +
                   p.name + "', '" + FoldCase(p.name) + "', " + std::to_string(++registered) + ")");

    LogLines log;
    auto srv = std::make_unique<TestServer>([&](Settings& s) {
        UseStore(s, database.address());
        s.log = log.Sink();
    });
    for (const Older& p : players) {
        SCOPED_TRACE(p.id);
        Player me = srv->client().Login(std::string("device-") + p.id, false);
        ASSERT_EQ(me.id, p.id);
        const Json name =
            srv->client().Send("GET", "/v1/account", "", me.ticket).json["display_name"];
        if (p.keeps) {
            EXPECT_EQ(name, p.name) << "kept as typed";
            EXPECT_EQ(log.FirstWith("player " + std::string(p.id) + " must"), "");
        } else {
            EXPECT_TRUE(name.is_null()) << "the game's name form opens at the next login";
            EXPECT_NE(log.FirstWith("player " + std::string(p.id) + " must choose a name again"),
                      "");
        }
    }
    EXPECT_EQ(DbScalar(database.address(), "SELECT COUNT(*) FROM display_name_resets"), 3);
    EXPECT_EQ(DbText(database.address(),
                     "SELECT kept_by FROM display_name_resets WHERE player_id = 'P4'"),
              "P3");
    // The name is the first player's; another is free.
    Player p2 = srv->client().Login("device-P2", false);
    auto put = [&](const Player& p, const std::string& name) {
        return srv->client()
            .Send("PUT", "/v1/account/display-name", Json{{"display_name", name}}.dump(), p.ticket)
            .status;
    };
    EXPECT_EQ(put(p2, "strasse"), 409);
    EXPECT_EQ(put(p2, "Gasse"), 200);
    // Started again, the server keys nothing again and takes no name.
    srv.reset();
    TestServer again([&](Settings& s) { UseStore(s, database.address()); });
    Player p1 = again.client().Login("device-P1", false);
    EXPECT_EQ(again.client().Send("GET", "/v1/account", "", p1.ticket).json["display_name"],
              "STRASSE");
    EXPECT_EQ(DbScalar(database.address(), "SELECT COUNT(*) FROM display_name_resets"), 3);
}

TEST(SqliteMigrations, RunsRefusedForTheirLapsedLeasesAloneAreQueuedAgain) {
    TempDir dir;
    const std::string db = (dir.path() / "db").string();
    int verifiers = 0;
    for (const Migration& m : SqliteMigrations())
        if (std::string_view(m.name).find("run_verifiers") != std::string_view::npos)
            verifiers = m.number;
    ASSERT_NE(verifiers, 0);
    OpenSqliteStore({db});
    // The file as the server before it left it: two runs refused by the old claim rule, one by
    // its verifier's verdict.
    DbExec(db, "DROP TABLE run_verifiers; DELETE FROM schema_migrations WHERE number >= " +
                   std::to_string(verifiers) +
                   ";"
                   "INSERT INTO tournament_runs(id, player_id, seed, started_ms, status, build, "
                   "uploaded_ms, attempts, reason, finished_ms) VALUES"
                   "('lapsed-1', 'p', 1, 1, 'refused', 'b', 2, 6, "
                   "'No replay finished in 5 claims.', 9),"
                   "('lapsed-2', 'p', 2, 1, 'refused', 'b', 3, 4, "
                   "'No replay finished in 3 claims.', 9),"
                   "('judged', 'p', 3, 1, 'refused', 'b', 4, 1, 'events out of frame order', 9)");
    auto store = OpenSqliteStore({db});
    EXPECT_EQ(AppliedNumbers(db), AllNumbers());
    store->Write([](Tx& tx) {
        EXPECT_EQ(tx.FindRun("lapsed-1")->status, "queued");
        EXPECT_EQ(tx.FindRun("lapsed-2")->reason, "");
        EXPECT_EQ(tx.FindRun("judged")->status, "refused") << "a verdict stands";
        auto claimed = tx.ClaimRun("b", "v", 10, 100);
        ASSERT_TRUE(claimed.has_value());
        EXPECT_EQ(claimed->id, "lapsed-1");
    });
}

// The two upgrades older servers made in code, each from the shape it found.
struct OlderFile {
    // The text describes the old shape and also becomes the test's name. The SQL turns a current
    // file into that shape.
    const char* what;
    const char* sql;
};

// GoogleTest finds this by its name and prints the text; otherwise it would show the struct as raw
// bytes.
void PrintTo(const OlderFile& file, std::ostream* out) {
    *out << file.what;
}

class OlderFiles : public ::testing::TestWithParam<OlderFile> {};

TEST_P(OlderFiles, AreBroughtUpToDateKeepingTheirRows) {
    TempDir dir;
    const std::string db = (dir.path() / "db").string();
    OpenSqliteStore({db});
    DbExec(db, std::string("DROP TABLE schema_migrations;") + GetParam().sql);
    DbExec(db,
           "INSERT INTO players(id, custom_id_hash, created_ms) VALUES('p1', 'device-1', 1);"
           "INSERT INTO payouts(player_id, kind, destination, currency, amount, status, "
           "created_ms) VALUES('p1', 'zebedee', 'tag', 'BTC', 5, 'pending', 1)");

    auto store = OpenSqliteStore({db});
    EXPECT_EQ(AppliedNumbers(db), AllNumbers());
    store->Write([](Tx& tx) {
        auto claimed = tx.ClaimPayout("a", "a", 10, 100);
        ASSERT_TRUE(claimed.has_value()) << "the old pending payout is in the outbox";
        EXPECT_EQ(claimed->amount, 5);
        EXPECT_TRUE(tx.MarkTournamentSettled("daily", 86400, std::nullopt, 0, 1));
        EXPECT_TRUE(tx.FindPlayer("p1").has_value());
    });
}

INSTANTIATE_TEST_SUITE_P(
    SqliteMigrations, OlderFiles,
    ::testing::Values(
        OlderFile{"payouts before the outbox",
                  "DROP TABLE payouts;"
                  "CREATE TABLE payouts(id INTEGER PRIMARY KEY, player_id TEXT NOT NULL, kind TEXT "
                  "NOT NULL, destination TEXT NOT NULL, currency TEXT NOT NULL, amount INTEGER NOT "
                  "NULL, status TEXT NOT NULL, provider_reference TEXT NOT NULL DEFAULT '', "
                  "created_ms INTEGER NOT NULL, finished_ms INTEGER);"},
        OlderFile{"settlements of weeks only",
                  "DROP TABLE tournament_settlements;"
                  "CREATE TABLE tournament_settlements(period INTEGER PRIMARY KEY, winner TEXT, "
                  "prize INTEGER NOT NULL, at_ms INTEGER NOT NULL);"},
        OlderFile{"tables added later missing",
                  "DROP TABLE idempotent_answers; DROP TABLE dev_wallet_deposits;"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "settlements of weeks only"
        // becomes "settlements_of_weeks_only". The cast is needed because isalnum is undefined for
        // negative values.
        std::string name;
        for (char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

}  // namespace
}  // namespace hrtest
