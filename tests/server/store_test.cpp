// The SQLite store under a write storm: its log is folded back while writers never pause.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "store.hpp"
#include "support.hpp"

namespace hrtest {
namespace {

using namespace hoserush::server;

std::uintmax_t SizeOf(const std::filesystem::path& p) {
    std::error_code ec;
    auto size = std::filesystem::file_size(p, ec);
    return ec ? 0 : size;
}

TEST(SqliteStore, TheLogStaysBoundedThroughAWriteStormAndTheDatabaseGrows) {
    TempDir dir;
    const auto db = dir.path() / "db";
    const auto wal = dir.path() / "db-wal";
    SqliteOptions options{db.string(), 4, "normal"};
    options.checkpoint_pages = 64;
    options.wal_limit_bytes = 1 << 20;
    auto store = OpenSqliteStore(options);
    const auto db_at_start = SizeOf(db);

    // 24 MB of records through a log limited to 1 MB, with readers holding snapshots meanwhile.
    constexpr int kWriters = 8, kWrites = 1500;
    const std::string record(2000, 'x');
    std::atomic<bool> done{false};
    std::atomic<std::uintmax_t> largest_log{0};
    std::thread watcher([&] {
        while (!done) {
            auto size = SizeOf(wal);
            if (size > largest_log) largest_log = size;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::thread> threads;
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
    for (auto& t : writers) t.join();
    done = true;
    for (auto& t : threads) t.join();
    watcher.join();

    // A commit may overshoot the limit by one batch before the writer folds the log back.
    EXPECT_LT(largest_log.load(), 4u << 20) << "the log was never folded back";
    EXPECT_GT(SizeOf(db), db_at_start + (20u << 20)) << "the records never reached the database";
    store->Read([&](Tx& tx) { EXPECT_EQ(tx.DirectoryEntry("w7-1499").value_or(""), record); });
}

}  // namespace
}  // namespace hrtest
