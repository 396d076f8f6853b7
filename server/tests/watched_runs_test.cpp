// Verified runs kept in memory for watching: read from the store once, on every instance alike,
// and never a run that is not verified.
#include <gtest/gtest.h>

#include "economy/watched_runs.hpp"
#include "store/store.hpp"
#include "support.hpp"

namespace hrtest {
namespace {

using namespace hoserush::server;

// Checks the memory of verified runs against a real store, SQLite or PostgreSQL. Queue and Finish
// take a run through its life: started, uploaded, claimed by a verifier and given its final
// status. The tests then ask for runs and use the RecipeReads and RowReads counters to tell an
// answer from memory from one that went to the store. Each Finish must follow its own Queue before
// another run is queued.
class WatchedRunsTest : public ::testing::Test {
protected:
    // Destroyed in reverse order: the store's connections close before the database is dropped,
    // and the folder goes last.
    TempDir dir;
    TestDatabase database{dir.path(), "db"};
    std::unique_ptr<Store> store = OpenTestStore(database.address());

    // A run of `player` uploaded at `at_ms` and left queued.
    void Queue(const std::string& id, const std::string& player, std::int64_t score,
               std::int64_t at_ms, const std::string& recipe = R"({"build":"b1"})") {
        store->Write([&](Tx& tx) {
            RunRecord run;
            run.id = id;
            run.player_id = player;
            run.started_ms = at_ms;
            run.status = "started";
            tx.InsertRun(run);
            tx.QueueRun(id, score, "b1", recipe, at_ms);
        });
    }
    void Finish(const std::string& id, const std::string& status, std::int64_t at_ms) {
        store->Write([&](Tx& tx) {
            // The claim names a build and not a run, so the id is checked: a run left queued
            // earlier could be handed out instead. The lease lasts 60 seconds from `at_ms`.
            auto run = tx.ClaimRun("b1", "v", at_ms, at_ms + 60000);
            ASSERT_TRUE(run);
            ASSERT_EQ(run->id, id);
            ASSERT_TRUE(tx.FinishRun(id, "v", status, run->score, "", at_ms));
        });
    }
};

TEST_F(WatchedRunsTest, AVerifiedRunIsReadOnceAndOthersEachTimeOnEveryInstance) {
    WatchedRuns first, second;  // two instances on one store
    Queue("run1", "P1", 420, 1000, R"({"build":"b1","frames":7})");
    EXPECT_FALSE(first.Find(*store, "run1")) << "queued: private";
    EXPECT_FALSE(first.Find(*store, "run1"));
    EXPECT_EQ(first.RecipeReads(), 2) << "a run that may still change is never kept";
    Finish("run1", "verified", 2000);  // as another instance would
    for (WatchedRuns* instance : {&first, &second})
        for (int read = 0; read < 3; ++read) {
            auto run = instance->Find(*store, "run1");
            ASSERT_TRUE(run);
            EXPECT_EQ(run->recipe, R"({"build":"b1","frames":7})");
            EXPECT_EQ(run->score, 420);
            EXPECT_EQ(run->player_id, "P1");
            EXPECT_EQ(run->started_ms, 1000);
        }
    // Two reads while the run was queued and one after it was verified; the other two answers came
    // from memory.
    EXPECT_EQ(first.RecipeReads(), 3);
    EXPECT_EQ(second.RecipeReads(), 1);

    Queue("run2", "P1", 900, 3000);
    Finish("run2", "review", 3500);
    EXPECT_FALSE(second.Find(*store, "run2"));
    EXPECT_FALSE(second.Find(*store, "nothing"));
    // One read for run1, one for the run under review and one for an id that does not exist: a
    // miss is not remembered.
    EXPECT_EQ(second.RecipeReads(), 3);
}

TEST_F(WatchedRunsTest, OldRecipesMakeRoomForNewOnesWithinTheBound) {
    WatchedRuns runs(40);  // bytes: two recipes of 20
    const std::string recipe = R"({"build":"b1","x":1})";
    ASSERT_EQ(recipe.size(), 20u);
    // The third recipe would make 60 bytes, so "a" has to go.
    for (const char* id : {"a", "b", "c"}) {
        Queue(id, "P1", 1, 1000, recipe);
        Finish(id, "verified", 1000);
        ASSERT_TRUE(runs.Find(*store, id));
    }
    const std::int64_t reads = runs.RecipeReads();
    // The kept ones are asked for before "a", because reading "a" again pushes another one out.
    EXPECT_TRUE(runs.Find(*store, "c"));
    EXPECT_TRUE(runs.Find(*store, "b"));
    EXPECT_EQ(runs.RecipeReads(), reads) << "the two latest are kept";
    EXPECT_TRUE(runs.Find(*store, "a"));
    EXPECT_EQ(runs.RecipeReads(), reads + 1) << "the oldest made room";
}

TEST_F(WatchedRunsTest, ARowsVerifiedScoreLeadsToTheFirstRunThatMadeItInThePeriod) {
    WatchedRuns runs;
    Queue("before", "P1", 500, 500);  // uploaded before the period
    Finish("before", "verified", 600);
    Queue("first", "P1", 500, 1500);
    Finish("first", "verified", 1600);
    Queue("again", "P1", 500, 1700);
    Finish("again", "verified", 1800);
    Queue("review", "P2", 300, 1500);
    Finish("review", "review", 1900);
    // In turn: a score made three times, a row with no verified score, a score only a run under
    // review has, and a player without runs.
    const std::vector<WatchedRuns::Row> rows = {
        {"P1", 500}, {"P2", std::nullopt}, {"P2", 300}, {"P3", 100}};
    for (int read = 0; read < 2; ++read) {
        auto found = runs.RunsOf(*store, 1000, 2000, rows);
        // Answers stand in the order of the rows, one for each, and are empty where no run fits.
        ASSERT_EQ(found.size(), rows.size());
        ASSERT_TRUE(found[0]);
        EXPECT_EQ(found[0]->id, "first");
        EXPECT_EQ(found[0]->build, "b1");
        EXPECT_FALSE(found[1]);
        EXPECT_FALSE(found[2]) << "a run under review stands behind no verified score";
        EXPECT_FALSE(found[3]);
    }
    // The count goes up once per call that asks the store, not once per row: four rows asked twice
    // make 2.
    EXPECT_EQ(runs.RowReads(), 2) << "rows without a run are asked again; found ones are kept";
    auto kept = runs.RunsOf(*store, 1000, 2000, {{"P1", 500}});
    EXPECT_EQ(kept[0]->id, "first");
    EXPECT_EQ(runs.RowReads(), 2);
}

}  // namespace
}  // namespace hrtest
