// The rank index kept up to date in place: deltas against a fresh sorted load, reads that race
// the commit hook, two instances on one store, the names of a page in one query, and reads
// answered from memory only while nothing was committed anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "economy/leaderboard.hpp"
#include "store/store.hpp"
#include "support.hpp"
#include "timeutil.hpp"

namespace hrtest {
namespace {

using namespace hoserush::server;

bool Ahead(const BoardEntry& a, const BoardEntry& b) {
    return a.value != b.value ? a.value > b.value : a.seq < b.seq;
}

std::vector<BoardEntry> Sorted(const std::map<std::string, BoardEntry>& rows) {
    std::vector<BoardEntry> out;
    for (const auto& [id, e] : rows) out.push_back(e);
    std::sort(out.begin(), out.end(), Ahead);
    return out;
}

// The whole index in order, and every player's position, against the board sorted afresh.
void ExpectSameBoard(const RankIndex& index, const std::vector<BoardEntry>& sorted) {
    ASSERT_EQ(index.Size(), static_cast<std::int64_t>(sorted.size()));
    auto all = index.Range(0, index.Size());
    ASSERT_EQ(all.size(), sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        ASSERT_EQ(all[i].position, static_cast<std::int64_t>(i));
        ASSERT_EQ(all[i].entry.player_id, sorted[i].player_id) << "at " << i;
        ASSERT_EQ(all[i].entry.value, sorted[i].value) << "at " << i;
        ASSERT_EQ(all[i].entry.seq, sorted[i].seq) << "at " << i;
        ASSERT_EQ(index.PositionOf(sorted[i].player_id), static_cast<std::int64_t>(i));
    }
}

// A board in memory that hands out versions like the store: each change is the next version and
// the row it writes carries that version as its seq.
struct BoardModel {
    std::map<std::string, BoardEntry> rows;
    std::int64_t version = 0;

    // A new player, or a raise of an existing one; false when the value would not rise.
    bool Raise(const std::string& player, std::int64_t value) {
        auto it = rows.find(player);
        if (it != rows.end() && it->second.value >= value) return false;
        rows[player] = {player, value, ++version};
        return true;
    }
    std::vector<BoardEntry> Since(std::int64_t v) const {
        std::vector<BoardEntry> out;
        for (const auto& [id, e] : rows)
            if (e.seq > v) out.push_back(e);
        std::shuffle(out.begin(), out.end(), std::mt19937(static_cast<unsigned>(v)));
        return out;
    }
};

TEST(RankIndexDeltas, EqualAFreshLoadAfterRandomChanges) {
    struct Case {
        const char* what;
        int players;      // distinct players the changes pick from
        int loaded;       // players on the board when it is first loaded
        int values;       // values drawn from 0..values-1: few values, many ties
        int attempts;     // changes tried; those that would not raise a value are dropped
        int batch;        // changes between two catch-ups
        int climb_every;  // every n-th change takes a player to the top (0: none)
        bool overlapped;  // catch up from an older version than the index is at
    };
    const Case cases[] = {
        {"one change at a time, many ties", 300, 150, 8, 2000, 1, 0, false},
        {"large board, blocks split", 4000, 2000, 1000, 12000, 50, 0, false},
        {"mostly new players", 6000, 100, 100000, 6000, 200, 0, false},
        {"players climb past the rest", 3000, 1500, 300, 9000, 25, 3, false},
        {"the lower blocks empty out", 4000, 4000, 10, 6000, 7, 1, false},
        {"deltas that repeat rows already applied", 2000, 1000, 50, 6000, 40, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(42);
        BoardModel model;
        // Start from a loaded board, as an instance that read it once.
        for (int i = 0; i < c.loaded; ++i) model.Raise("P" + std::to_string(i), rng() % c.values);
        RankIndex index;
        index.Assign(Sorted(model.rows));
        std::int64_t applied = model.version;
        std::int64_t top = c.values;
        int changes = 0;
        for (int attempt = 0; attempt < c.attempts; ++attempt) {
            std::string player = "P" + std::to_string(rng() % c.players);
            std::int64_t value =
                c.climb_every && rng() % c.climb_every == 0 ? ++top : rng() % c.values;
            if (!model.Raise(player, value)) continue;
            if (++changes % c.batch != 0) continue;
            std::int64_t from = applied;
            if (c.overlapped) from = std::max<std::int64_t>(0, applied - c.batch / 2);
            for (const auto& row : model.Since(from)) index.Put(row);
            applied = model.version;
        }
        for (const auto& row : model.Since(applied)) index.Put(row);
        ExpectSameBoard(index, Sorted(model.rows));
        EXPECT_GT(changes, c.attempts / 4);
    }
}

TEST(RankIndexDeltas, AnOlderOrRepeatedEntryChangesNothing) {
    RankIndex index;
    index.Put({"a", 10, 1});
    index.Put({"b", 20, 2});
    index.Put({"a", 30, 3});
    index.Put({"a", 10, 1});  // the hook's change arriving after a reader applied a newer row
    index.Put({"b", 20, 2});
    ExpectSameBoard(index, {{"a", 30, 3}, {"b", 20, 2}});
    EXPECT_FALSE(index.PositionOf("c"));
    EXPECT_TRUE(index.Range(2, 5).empty());
    EXPECT_TRUE(RankIndex().Range(0, 5).empty());
}

class LeaderboardsTest : public ::testing::Test {
protected:
    static constexpr std::int64_t kPeriod = 100;
    TempDir dir;
    TestDatabase database{dir.path(), "db"};
    std::unique_ptr<Store> store = OpenTestStore(database.address());

    void Raise(Leaderboards& boards, const std::string& player, std::int64_t value) {
        store->Write([&](Tx& tx) { boards.Raise(tx, player, "PlayerScore", kPeriod, value, 0); });
    }
    std::vector<BoardEntry> FromStore() {
        std::vector<BoardEntry> rows;
        store->Read([&](Tx& tx) { rows = tx.LoadBoard("PlayerScore", kPeriod); });
        return rows;
    }
    std::int64_t Version() {
        std::int64_t v = 0;
        store->Read([&](Tx& tx) { v = tx.BoardVersion("PlayerScore", kPeriod); });
        return v;
    }
    // What `boards` answers for the whole board, as entries.
    std::vector<BoardEntry> Answer(Leaderboards& boards) {
        std::vector<BoardEntry> out;
        for (const auto& r : boards.Top("PlayerScore", kPeriod, 0, 1 << 20)) out.push_back(r.entry);
        return out;
    }
    static void ExpectEqual(const std::vector<BoardEntry>& a, const std::vector<BoardEntry>& b) {
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].player_id, b[i].player_id) << "at " << i;
            EXPECT_EQ(a[i].value, b[i].value) << "at " << i;
        }
    }
};

TEST_F(LeaderboardsTest, AReadThatRacesTheCommitHookAppliesTheDelta) {
    Leaderboards boards(*store);
    Raise(boards, "a", 10);
    Raise(boards, "b", 20);
    ASSERT_EQ(boards.Top("PlayerScore", kPeriod, 0, 10).size(), 2u);
    ASSERT_EQ(boards.FullLoads(), 1);

    // The hook of this write's change runs after this one, so the read inside sees the new
    // version in the store while the index has not been told yet.
    std::vector<RankedEntry> seen;
    store->Write([&](Tx& tx) {
        tx.OnCommit([&] { seen = boards.Top("PlayerScore", kPeriod, 0, 10); });
        boards.Raise(tx, "a", "PlayerScore", kPeriod, 30, 0);
        boards.Raise(tx, "c", "PlayerScore", kPeriod, 25, 0);
    });
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].entry.player_id, "a");
    EXPECT_EQ(seen[0].entry.value, 30);
    EXPECT_EQ(seen[1].entry.player_id, "c");
    EXPECT_EQ(boards.FullLoads(), 1) << "the racing read reloaded the board";
    EXPECT_EQ(boards.DeltaCatchUps(), 1);

    // The hooks that came late skipped what the reader had applied; a write whose hook runs
    // first needs no catch-up at all.
    ExpectEqual(Answer(boards), FromStore());
    Raise(boards, "b", 40);
    EXPECT_EQ(boards.AroundPlayer("PlayerScore", kPeriod, "b", 1)[0].position, 0);
    EXPECT_EQ(boards.DeltaCatchUps(), 1);
    EXPECT_EQ(boards.FullLoads(), 1);
}

TEST_F(LeaderboardsTest, TwoInstancesStayRightWhenOnlyOneWrites) {
    Leaderboards writer(*store), reader(*store);
    std::mt19937 rng(3);
    Raise(writer, "P0", 1);
    ASSERT_EQ(Answer(reader).size(), 1u);  // the reader's one full load
    ASSERT_EQ(Answer(writer).size(), 1u);
    int rounds_with_changes = 0;
    for (int round = 0; round < 40; ++round) {
        std::int64_t before = Version();
        int changes = 1 + static_cast<int>(rng() % 30);
        for (int i = 0; i < changes; ++i)
            Raise(writer, "P" + std::to_string(rng() % 200), static_cast<std::int64_t>(rng() % 60));
        if (Version() != before) ++rounds_with_changes;
        auto truth = FromStore();
        ExpectEqual(Answer(reader), truth);
        if (round % 5 == 0) ExpectEqual(Answer(writer), truth);
        if (HasFailure()) return;
    }
    EXPECT_EQ(reader.FullLoads(), 1);
    EXPECT_EQ(reader.DeltaCatchUps(), rounds_with_changes);
    EXPECT_EQ(writer.FullLoads(), 1);
    EXPECT_EQ(writer.DeltaCatchUps(), 0) << "its own changes reach it through the commit hook";
}

TEST_F(LeaderboardsTest, ReadsDuringConcurrentWritesEndOnTheStoredBoard) {
    Leaderboards first(*store), second(*store);
    Raise(first, "seed", 1);
    constexpr int kWriters = 4, kWrites = 150, kReaders = 4;
    std::atomic<int> writers_left{kWriters};
    std::atomic<bool> order_broken{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            std::mt19937 rng(static_cast<unsigned>(w));
            Leaderboards& boards = w % 2 ? second : first;
            for (int i = 0; i < kWrites; ++i)
                Raise(boards, "P" + std::to_string(rng() % 300), static_cast<std::int64_t>(i));
            --writers_left;
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&, r] {
            Leaderboards& boards = r % 2 ? second : first;
            while (writers_left > 0) {
                auto page = boards.Top("PlayerScore", kPeriod, 0, 100);
                for (std::size_t i = 1; i < page.size(); ++i)
                    if (page[i].entry.value > page[i - 1].entry.value) order_broken = true;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_FALSE(order_broken);
    auto truth = FromStore();
    ExpectEqual(Answer(first), truth);
    ExpectEqual(Answer(second), truth);
    EXPECT_EQ(first.FullLoads(), 1);
    EXPECT_EQ(second.FullLoads(), 1);
}

TEST_F(LeaderboardsTest, APageComesWithItsNamesFromOneQuery) {
    // Ids with characters that must be escaped on their way into the query.
    const std::vector<std::string> ids = {"plain", "quo\"te", "back\\slash", "tab\tbed",
                                          "nameless"};
    store->Write([&](Tx& tx) {
        for (const auto& id : ids) tx.InsertPlayer({id, "custom-" + id, {}, {}, 0});
        for (std::size_t i = 0; i + 1 < ids.size(); ++i)
            ASSERT_TRUE(tx.SetDisplayName(ids[i], "Name " + ids[i], "name " + ids[i]));
    });
    Leaderboards boards(*store);
    for (std::size_t i = 0; i < ids.size(); ++i)
        Raise(boards, ids[i], static_cast<std::int64_t>(100 - i));
    auto top = boards.Top("PlayerScore", kPeriod, 0, 10);
    ASSERT_EQ(top.size(), ids.size());
    for (std::size_t i = 0; i + 1 < ids.size(); ++i)
        EXPECT_EQ(top[i].display_name, "Name " + ids[i]) << ids[i];
    EXPECT_EQ(top.back().display_name, std::nullopt);
    EXPECT_EQ(boards.AroundPlayer("PlayerScore", kPeriod, "back\\slash", 1)[0].display_name,
              "Name back\\slash");

    std::map<std::string, std::optional<std::string>> names;
    store->Read([&](Tx& tx) { names = tx.DisplayNames({"quo\"te", "nobody"}); });
    EXPECT_EQ(names.size(), 2u);
    EXPECT_EQ(names["quo\"te"], "Name quo\"te");
    EXPECT_EQ(names["nobody"], std::nullopt);
}

TEST_F(LeaderboardsTest, NamesKeptBesideTheBoardFollowRenamesFromAnyInstance) {
    store->Write([&](Tx& tx) {
        tx.InsertPlayer({"a", "custom-a", {}, {}, 0});
        tx.InsertPlayer({"b", "custom-b", {}, {}, 0});
        ASSERT_TRUE(tx.SetDisplayName("a", "Alpha", "alpha"));
    });
    Leaderboards boards(*store);
    Raise(boards, "a", 20);
    Raise(boards, "b", 10);
    auto names = [&] {
        std::vector<std::optional<std::string>> out;
        for (const auto& r : boards.Top("PlayerScore", kPeriod, 0, 10))
            out.push_back(r.display_name);
        return out;
    };
    using Names = std::vector<std::optional<std::string>>;
    ASSERT_EQ(names(), (Names{"Alpha", std::nullopt}));
    ASSERT_EQ(names(), (Names{"Alpha", std::nullopt}));  // now from what was kept
    // Straight through the store, as another instance would; no hook of this one runs.
    store->Write([&](Tx& tx) {
        ASSERT_TRUE(tx.SetDisplayName("a", "Aleph", "aleph"));
        ASSERT_TRUE(tx.SetDisplayName("b", "Beth", "beth"));
    });
    EXPECT_EQ(names(), (Names{"Aleph", "Beth"}));
}

TEST_F(LeaderboardsTest, TheReadAfterAChangeByAnyWriterShowsItAndAQuietStoreIsNotAsked) {
    // The executable's clock put in a week of its own, in the middle of it.
    const auto when = At("2025-03-05T10:00:00Z");
    const std::int64_t week = PeriodStart(Period::Week, when);
    const auto offset =
        std::chrono::duration_cast<std::chrono::seconds>(when - std::chrono::system_clock::now())
            .count();
    const std::string db = database.address();
    ServerProcess process(HOSERUSH_SERVER_EXE, db,
                          {"--dev-clock-offset=" + std::to_string(offset)});
    Client http(process.port());
    auto other = OpenTestStore(db, 1);
    Leaderboards boards(*store);

    struct Writer {
        const char* what;
        std::string player;
        std::function<void(const std::string& player, std::int64_t value, const std::string& name)>
            change;
    };
    store->Write([&](Tx& tx) {
        tx.InsertPlayer({"here", "custom-here", {}, {}, 0});
        tx.InsertPlayer({"there", "custom-there", {}, {}, 0});
    });
    const Player remote = http.Login("remote");
    std::vector<Writer> writers = {
        {"this instance", "here",
         [&](const std::string& id, std::int64_t value, const std::string& name) {
             store->Write([&](Tx& tx) {
                 boards.Raise(tx, id, "PlayerScore", week, value, 0);
                 ASSERT_TRUE(tx.SetDisplayName(id, name, name));
             });
         }},
        {"another instance on the file", "there",
         [&](const std::string& id, std::int64_t value, const std::string& name) {
             other->Write([&](Tx& tx) {
                 tx.RaiseStatistic(id, "PlayerScore", week, value, 0);
                 ASSERT_TRUE(tx.SetDisplayName(id, name, name));
             });
         }},
        {"another process", remote.id,
         [&](const std::string&, std::int64_t value, const std::string& name) {
             Json score = {{"statistics", {{{"name", "PlayerScore"}, {"value", value}}}}};
             ASSERT_EQ(http.Send("POST", "/v1/statistics", score.dump(), remote.ticket).status,
                       200);
             ASSERT_EQ(http.Send("PUT", "/v1/account/display-name",
                                 Json{{"display_name", name}}.dump(), remote.ticket)
                           .status,
                       200);
         }},
    };
    for (int round = 1; round <= 3; ++round) {
        for (std::size_t w = 0; w < writers.size(); ++w) {
            const Writer& writer = writers[w];
            SCOPED_TRACE(std::string(writer.what) + ", round " + std::to_string(round));
            // Each change takes its player past everyone before it.
            const std::int64_t value = 100 * round + static_cast<std::int64_t>(w);
            const std::string name = "w" + std::to_string(w) + "r" + std::to_string(round);
            writer.change(writer.player, value, name);
            if (HasFailure()) return;

            auto mine = boards.AroundPlayer("PlayerScore", week, writer.player, 1);
            ASSERT_EQ(mine.size(), 1u);
            EXPECT_EQ(mine[0].position, 0);
            EXPECT_EQ(mine[0].entry.value, value);
            EXPECT_EQ(mine[0].display_name, name);
            auto page = boards.Top("PlayerScore", week, 0, 10);
            if (round > 1 || w > 0) {
                ASSERT_GE(page.size(), 2u);
                EXPECT_EQ(page[1].entry.player_id, writers[(w + 2) % writers.size()].player)
                    << "the player passed is not second";
            }

            const std::int64_t kept = boards.KeptAnswers();
            auto again = boards.AroundPlayer("PlayerScore", week, writer.player, 1);
            // PostgreSQL has no commit stamp to read without asking it: every read asks.
            if (!OnPostgres()) {
                EXPECT_EQ(boards.KeptAnswers(), kept + 1) << "a read with no commit before it "
                                                             "asked the store";
            }
            ASSERT_EQ(again.size(), 1u);
            EXPECT_EQ(again[0].entry.value, value);
            EXPECT_EQ(again[0].display_name, name);
        }
    }
    EXPECT_EQ(boards.FullLoads(), 1);
}

}  // namespace
}  // namespace hrtest
