// The SQLite store under a write storm: its log is folded back while writers never pause, and
// each write is committed when it returns; who counts as enrolled in a tournament of a day, a week
// or a month.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "store/store.hpp"
#include "support.hpp"

namespace hrtest {
namespace {

using namespace hoserush::server;

// Exercises the store directly, with no HTTP server in between: once with many threads writing and
// reading while the file sizes are watched, once with a few enrolments and scores queried period
// by period. Each test opens a store in its own temporary directory and reaches the data only
// through callbacks given to Read and Write. Files that do not exist yet count as empty, so the
// log can be polled at any moment. Periods are given in epoch seconds but enrolment times in
// milliseconds.
std::uintmax_t SizeOf(const std::filesystem::path& p) {
    std::error_code ec;
    auto size = std::filesystem::file_size(p, ec);
    return ec ? 0 : size;
}

TEST(SqliteStore, TheLogStaysBoundedThroughAWriteStormAndTheDatabaseGrows) {
    TempDir dir;
    const auto db = dir.path() / "db";
    // SQLite keeps its write-ahead log beside the database, under the same name with -wal added.
    const auto wal = dir.path() / "db-wal";
    SqliteOptions options{db.string(), 4, "normal"};
    options.checkpoint_pages = 64;
    options.wal_limit_bytes = 1 << 20;
    auto store = OpenSqliteStore(options);
    // Taken after the store is open, so that whatever opening it writes is not counted as growth.
    const auto db_at_start = SizeOf(db);

    // 24 MB of records through a log limited to 1 MB, with readers holding snapshots meanwhile.
    constexpr int kWriters = 8, kWrites = 1500;
    const std::string record(2000, 'x');
    std::atomic<bool> done{false};
    std::atomic<std::uintmax_t> largest_log{0};
    // Only this thread stores the maximum, so comparing first and storing afterwards loses no
    // update. It samples every 2 milliseconds, so a shorter peak can go unseen.
    std::thread watcher([&] {
        while (!done) {
            auto size = SizeOf(wal);
            if (size > largest_log) largest_log = size;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::thread> threads;
    // A reader's open snapshot can keep SQLite from starting the log over, so the limit is tested
    // under the condition that makes it hard to keep.
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            while (!done) store->Read([&](Tx& tx) { (void)tx.DirectoryEntry("w0-1"); });
        });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kWrites; ++i)
                store->Write([&](Tx& tx) {
                    tx.PutDirectoryEntry("w" + std::to_string(w) + "-" + std::to_string(i), record,
                                         i);
                });
        });
    // The writers are joined before done is set, so the readers and the watcher run through the
    // whole storm. Joining those first would hang, as they loop until done.
    for (auto& t : writers) t.join();
    done = true;
    for (auto& t : threads) t.join();
    watcher.join();

    // A commit may overshoot the limit by one batch before the writer folds the log back.
    EXPECT_LT(largest_log.load(), 4u << 20) << "the log was never folded back";
    // 20 MiB is less than the 24,000,000 bytes written, because the latest records may still be in
    // the log.
    EXPECT_GT(SizeOf(db), db_at_start + (20u << 20)) << "the records never reached the database";
    store->Read([&](Tx& tx) { EXPECT_EQ(tx.DirectoryEntry("w7-1499").value_or(""), record); });
}

// Folds happen off the write path, between batches: none may let a write return (or a queued
// write be answered) before the commit that holds it, or leave the writers queued behind it
// waiting. Odd writers queue their writes and wait for the answer; even ones wait in Write.
TEST(SqliteStore, EachWriteIsReadableTheMomentItReturnsThroughManyFoldsBack) {
    TempDir dir;
    SqliteOptions options{(dir.path() / "db").string(), 4, "normal"};
    options.checkpoint_pages = 16;
    options.wal_limit_bytes = 256 << 10;
    auto store = OpenSqliteStore(options);
    constexpr int kWriters = 12, kWrites = 150;
    const std::string record(3000, 'x');
    std::vector<int> stale(kWriters, 0);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            const std::string player = "p" + std::to_string(w);
            for (int i = 0; i < kWrites; ++i) {
                auto write = [&, i](Tx& tx) {
                    tx.Post(player, "ZLR", 1, "test", i);
                    tx.PutDirectoryEntry(player + "-" + std::to_string(i), record, i);
                };
                auto check = [&, i] {
                    store->Read([&](Tx& tx) {
                        if (tx.Balance(player, "ZLR") != i + 1) ++stale[w];
                    });
                };
                if (w % 2 == 0) {
                    store->Write(write);
                    check();
                    continue;
                }
                std::promise<void> answered;
                store->Queue(write, [&](std::exception_ptr failed) {
                    if (failed) ++stale[w];
                    check();
                    answered.set_value();
                });
                answered.get_future().wait();
            }
        });
    for (auto& t : writers) t.join();
    for (int w = 0; w < kWriters; ++w) EXPECT_EQ(stale[w], 0) << "writer " << w;
    EXPECT_LT(std::filesystem::file_size(dir.path() / "db-wal"), 2u << 20);
}

std::int64_t Second(const char* iso) {
    return std::chrono::duration_cast<std::chrono::seconds>(At(iso).time_since_epoch()).count();
}

// One enrolment per week enters every tournament whose period overlaps that week, if it was made
// before the period ended.
TEST(SqliteStore, TheTopEnrolledPlayerIsEnrolledForAWeekOfThePeriodBeforeItsEnd) {
    TempDir dir;
    auto store = OpenSqliteStore({(dir.path() / "db").string(), 2, "normal"});
    // Both weeks start on a Monday. The one of 31 March reaches into April, so it overlaps both
    // months.
    const std::int64_t week_24 = Second("2025-03-24T00:00:00Z"), week_31 = week_24 + 7 * 86400;
    const std::int64_t march = Second("2025-03-01T00:00:00Z"),
                       april = Second("2025-04-01T00:00:00Z");
    const std::int64_t saturday = Second("2025-03-29T00:00:00Z");
    store->Write([&](Tx& tx) {
        // The enrolment time is multiplied by 1000 to get milliseconds; the week stays in seconds.
        tx.Enrol("a", week_24, Second("2025-03-28T10:00:00Z") * 1000);
        tx.Enrol("c", week_31, Second("2025-03-31T10:00:00Z") * 1000);
        tx.Enrol("b", week_31, Second("2025-04-02T10:00:00Z") * 1000);  // after March ended
        auto raise = [&](const char* player, const char* statistic, std::int64_t period, int v) {
            tx.RaiseStatistic(player, statistic, period, v, 0);
        };
        // The scores are set so that a missed rule gives a wrong winner. In March b leads with 300
        // but enrolled on 2 April, so c wins with 200, having enrolled on the 31st for a week that
        // touches March.
        raise("a", "PlayerScoreMonthly", march, 100);
        raise("b", "PlayerScoreMonthly", march, 300);
        raise("c", "PlayerScoreMonthly", march, 200);
        raise("a", "PlayerScoreMonthly", april, 500);
        raise("b", "PlayerScoreMonthly", april, 100);
        // On Saturday the 29th b has 900, but its week starts on the 31st, so a wins with 10.
        raise("b", "PlayerScoreDaily", saturday, 900);
        raise("a", "PlayerScoreDaily", saturday, 10);
        raise("c", "PlayerScore", week_24, 50);
        raise("a", "PlayerScore", week_24, 40);
        raise("a", "PlayerScore", week_31, 70);
    });
    struct Case {
        const char* statistic;
        std::int64_t start, end;
        std::optional<std::string> top;
        const char* why;
    };
    // A period's end is the start of the next and no longer belongs to it. The week of 24 March
    // ends exactly where April's first week begins, so a's 500 in April does not count.
    const Case cases[] = {
        {"PlayerScoreMonthly", march, april, "c", "b enrolled after March ended"},
        {"PlayerScoreMonthly", april, Second("2025-05-01T00:00:00Z"), "b",
         "a's week lies wholly in March"},
        {"PlayerScoreDaily", saturday, saturday + 86400, "a", "b's week starts after Saturday"},
        {"PlayerScore", week_24, week_31, "a", "c enrolled for the next week only"},
        {"PlayerScore", week_31, week_31 + 7 * 86400, std::nullopt, "a is not in that week"},
    };
    for (const Case& k : cases)
        store->Read([&](Tx& tx) {
            EXPECT_EQ(tx.TopEnrolledPlayer(k.statistic, k.start, k.end), k.top) << k.why;
        });
}

}  // namespace
}  // namespace hrtest
