// Two server instances on one database, each with its own store and many writers at once: every
// check-then-change holds across them (caps, enrolment, settlement, payout claims), and a write
// that the store ran again after a conflict left one change and one commit hook, not two.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pqxx/except>

#include "store/store.hpp"
#include "support.hpp"

namespace hrtest {
namespace {

using namespace hoserush::server;
using namespace std::chrono_literals;

class TwoInstances : public ::testing::Test {
protected:
    static constexpr int kThreadsEach = 8;
    TempDir dir;
    TestDatabase database{dir.path(), "shared"};
    std::unique_ptr<Store> stores[2] = {OpenTestStore(database.address(), kThreadsEach),
                                        OpenTestStore(database.address(), kThreadsEach)};

    // Runs `fn(store, thread)` on kThreadsEach threads per instance at once.
    void Storm(const std::function<void(Store&, int)>& fn) {
        std::vector<std::thread> threads;
        for (auto& store : stores)
            for (int t = 0; t < kThreadsEach; ++t)
                threads.emplace_back([&, t, s = store.get()] { fn(*s, t); });
        for (auto& t : threads) t.join();
    }
};

TEST_F(TwoInstances, ADailyCapHoldsAndEachWriteCommitsOnce) {
    constexpr int kCap = 100, kTries = 25;
    std::atomic<int> granted{0}, hooks{0};
    Storm([&](Store& store, int) {
        for (int i = 0; i < kTries; ++i) {
            bool ok = false;
            store.Write([&](Tx& tx) {
                ok = false;
                if (tx.Usage("p", "rule", 0).amount + 1 > kCap) return;
                tx.AddUsage("p", "rule", 0, 1);
                ASSERT_TRUE(tx.Post("p", "ZLR", 1, "test", 0));
                tx.OnCommit([&] { ++hooks; });
                ok = true;
            });
            if (ok) ++granted;
        }
    });
    EXPECT_EQ(granted.load(), kCap);
    EXPECT_EQ(hooks.load(), kCap) << "a hook of a write that was run again ran twice";
    stores[0]->Read([&](Tx& tx) {
        EXPECT_EQ(tx.Usage("p", "rule", 0).amount, kCap);
        EXPECT_EQ(tx.Usage("p", "rule", 0).calls, kCap);
        EXPECT_EQ(tx.Balance("p", "ZLR"), kCap);
    });
    EXPECT_EQ(DbScalar(database.address(), "SELECT SUM(amount) FROM ledger"), kCap);
}

// Queued writes, committed in batches on both instances at once beside writes that wait in
// Write: the cap still holds across them, a write whose function throws after changing
// something fails alone and leaves nothing, and the others of its batch each hold once.
TEST_F(TwoInstances, QueuedWritesKeepTheCapAndAFailingOneFailsAlone) {
    constexpr int kCap = 100, kTries = 25, kEveryNthThrows = 5;
    std::atomic<int> granted{0}, hooks{0}, failed{0};
    Storm([&](Store& store, int t) {
        for (int i = 0; i < kTries; ++i) {
            const bool throws = i % kEveryNthThrows == kEveryNthThrows - 1;
            auto ok = std::make_shared<bool>(false);
            auto write = [&hooks, ok, throws](Tx& tx) {
                *ok = false;
                ASSERT_TRUE(tx.Post("q", "ZLR", 1, "test", 0));
                if (throws) throw StoreError("refused");
                if (tx.Usage("p", "rule", 0).amount + 1 > kCap) return;
                tx.AddUsage("p", "rule", 0, 1);
                ASSERT_TRUE(tx.Post("p", "ZLR", 1, "test", 0));
                tx.OnCommit([&hooks] { ++hooks; });
                *ok = true;
            };
            if (t % 2 == 0) {
                try {
                    store.Write(write);
                    if (*ok) ++granted;
                } catch (const StoreError&) {
                    ++failed;
                }
                continue;
            }
            store.Queue(write, [&granted, &failed, ok](std::exception_ptr error) {
                if (error)
                    ++failed;
                else if (*ok)
                    ++granted;
            });
        }
    });
    for (auto& store : stores) store->WaitForQueued();
    constexpr int kWrites = 2 * kThreadsEach * kTries;
    EXPECT_EQ(granted.load(), kCap);
    EXPECT_EQ(hooks.load(), kCap) << "a hook of a write that was run again ran twice";
    EXPECT_EQ(failed.load(), kWrites / kEveryNthThrows);
    stores[0]->Read([&](Tx& tx) {
        EXPECT_EQ(tx.Usage("p", "rule", 0).calls, kCap);
        EXPECT_EQ(tx.Balance("p", "ZLR"), kCap);
        EXPECT_EQ(tx.Balance("q", "ZLR"), kWrites - kWrites / kEveryNthThrows);
    });
}

// A write whose change the database itself refuses (a session under a ticket already taken):
// on PostgreSQL such a write goes out only with the statement after it or with the commit, so
// the refusal comes late, in a batch of others. It still fails alone, leaving nothing, and every
// other write of its batch holds once.
TEST_F(TwoInstances, AWriteTheDatabaseRefusesFailsAloneAndLeavesNothing) {
    constexpr int kTries = 20, kEveryNthRefused = 4;
    stores[0]->Write([](Tx& tx) { tx.InsertSession("taken", "p", 0); });
    std::atomic<int> granted{0}, hooks{0}, failed{0};
    Storm([&](Store& store, int t) {
        for (int i = 0; i < kTries; ++i) {
            const bool refused = i % kEveryNthRefused == 0;
            auto write = [&hooks, refused](Tx& tx) {
                ASSERT_TRUE(tx.Post("p", "ZLR", 1, refused ? "refused" : "kept", 0));
                if (refused) tx.InsertSession("taken", "p", 0);
                tx.AddUsage("p", "rule", 0, 1);
                tx.OnCommit([&hooks] { ++hooks; });
            };
            if (t % 2 == 0) {
                try {
                    store.Write(write);
                    ++granted;
                } catch (const StoreError&) {
                    ++failed;
                }
                continue;
            }
            store.Queue(write, [&granted, &failed](std::exception_ptr error) {
                ++(error ? failed : granted);
            });
        }
    });
    for (auto& store : stores) store->WaitForQueued();
    constexpr int kWrites = 2 * kThreadsEach * kTries;
    constexpr int kRefused = 2 * kThreadsEach * (kTries / kEveryNthRefused);
    EXPECT_EQ(failed.load(), kRefused);
    EXPECT_EQ(granted.load(), kWrites - kRefused);
    EXPECT_EQ(hooks.load(), kWrites - kRefused);
    stores[1]->Read([&](Tx& tx) {
        EXPECT_EQ(tx.Balance("p", "ZLR"), kWrites - kRefused);
        EXPECT_EQ(tx.Usage("p", "rule", 0).calls, kWrites - kRefused);
    });
    EXPECT_EQ(DbScalar(database.address(), "SELECT COUNT(*) FROM ledger WHERE reason = 'refused'"),
              0);
}

// A write that the other instance beats on every try: it reads x, the other instance then
// commits a write that reads y and changes x, and it goes on to change y. On PostgreSQL each
// such try is cancelled (read/write dependencies, a pivot), however often it is run again among
// the other writes; once it runs alone the other instance's write waits, and it commits. On
// SQLite the other instance waits for the file's lock from the first try.
TEST_F(TwoInstances, AWriteBeatenOnEveryTryCommitsOnceItRunsAlone) {
    stores[0]->Write([](Tx& tx) {
        ASSERT_TRUE(tx.Post("x", "BTC", 5, "seed", 0));
        ASSERT_TRUE(tx.Post("y", "BTC", 5, "seed", 0));
    });
    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0, answered = 0;
    bool over = false;
    std::thread other([&] {
        std::unique_lock lock(mutex);
        for (int seen = 0;;) {
            changed.wait(lock, [&] { return over || asked > seen; });
            if (over) return;
            seen = asked;
            lock.unlock();
            stores[1]->Write([](Tx& tx) {
                tx.Balance("y", "BTC");
                ASSERT_TRUE(tx.Post("x", "BTC", 1, "other", 0));
            });
            lock.lock();
            answered = seen;
            changed.notify_all();
        }
    });
    int tries = 0;
    EXPECT_NO_THROW(stores[0]->Write([&](Tx& tx) {
        ++tries;
        tx.Balance("x", "BTC");
        std::unique_lock lock(mutex);
        const int mine = ++asked;
        changed.notify_all();
        // The other write commits now, unless it waits for this one: then only after it.
        changed.wait_for(lock, 300ms, [&] { return answered >= mine; });
        lock.unlock();
        ASSERT_TRUE(tx.Post("y", "BTC", 1, "beaten", 0));
    }));
    {
        std::lock_guard lock(mutex);
        over = true;
    }
    changed.notify_all();
    other.join();
    if (OnPostgres()) {
        EXPECT_GT(tries, 1) << "the other instance's write beat the first try";
    }
    EXPECT_LE(tries, 12) << "run alone after ten conflicts, it commits at once";
    EXPECT_EQ(DbScalar(database.address(), "SELECT COUNT(*) FROM ledger WHERE reason = 'beaten'"),
              1);
}

// PostgreSQL can cancel the same write for seconds on end, run alone or not: while a
// serializable transaction anywhere in the cluster stays open (one waiting for a table lock),
// it summarises old ones and cancels reads of the rows they wrote. Such a write waits it out.
TEST_F(TwoInstances, AWriteCancelledForLongerThanASecondStillCommits) {
    if (!OnPostgres()) GTEST_SKIP() << "only PostgreSQL cancels a transaction it cannot order";
    const auto first = std::chrono::steady_clock::now();
    int tries = 0;
    EXPECT_NO_THROW(stores[0]->Write([&](Tx& tx) {
        ++tries;
        if (std::chrono::steady_clock::now() - first < 1500ms)
            throw pqxx::serialization_failure(
                "ERROR:  could not serialize access due to read/write dependencies among "
                "transactions\nDETAIL:  Reason code: Canceled on conflict out to old pivot.");
        ASSERT_TRUE(tx.Post("p", "BTC", 1, "patient", 0));
    }));
    EXPECT_GT(tries, 50);
    EXPECT_EQ(DbScalar(database.address(), "SELECT COUNT(*) FROM ledger WHERE reason = 'patient'"),
              1);
}

// Text from players (names, idempotency keys, kept answers) reaches the database inside a
// statement's text where writes travel together: every quote, escape and separator stays text.
TEST_F(TwoInstances, TextWithQuotesEscapesAndSeparatorsIsKeptAsWritten) {
    const std::vector<std::string> texts = {
        "it's",
        "back\\slash\\",
        "'); DELETE FROM ledger; --",
        "$1 $$ $tag$ ;",
        "E'\\x41' \\' '' \"",
        "h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x94\xa5",
        std::string(3000, '\''),
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& t = texts[i];
        stores[0]->Write([&](Tx& tx) {
            ASSERT_TRUE(tx.Post(t, "ZLR", 5, t, 0));
            tx.AddUsage(t, t, 0, 3);
            tx.KeepAnswer(t, t, t, t, 0);
            tx.RecordEvent(t, t, 0);
        });
    }
    for (const std::string& t : texts)
        stores[1]->Read([&](Tx& tx) {
            EXPECT_EQ(tx.Balance(t, "ZLR"), 5) << t;
            EXPECT_EQ(tx.Usage(t, t, 0).amount, 3) << t;
            auto answer = tx.FindAnswer(t, t);
            ASSERT_TRUE(answer) << t;
            EXPECT_EQ(answer->body, t);
            EXPECT_EQ(answer->request_hash, t);
        });
    EXPECT_EQ(DbScalar(database.address(), "SELECT COUNT(*) FROM ledger"),
              static_cast<std::int64_t>(texts.size()));
}

TEST_F(TwoInstances, ABalanceNeverGoesBelowZero) {
    stores[0]->Write([](Tx& tx) { ASSERT_TRUE(tx.Post("p", "BTC", 50, "seed", 0)); });
    std::atomic<int> debits{0};
    Storm([&](Store& store, int) {
        for (int i = 0; i < 10; ++i) {
            bool ok = false;
            store.Write([&](Tx& tx) { ok = tx.Post("p", "BTC", -1, "spend", 0); });
            if (ok) ++debits;
        }
    });
    EXPECT_EQ(debits.load(), 50);
    EXPECT_EQ(DbScalar(database.address(), "SELECT amount FROM balances"), 0);
    EXPECT_EQ(DbScalar(database.address(), "SELECT SUM(amount) FROM ledger"), 0);
}

TEST_F(TwoInstances, EnrolmentSettlementAndAnswersAreTakenOnce) {
    std::atomic<int> enrolled{0}, settled{0}, kept{0};
    Storm([&](Store& store, int t) {
        bool e = false, s = false;
        store.Write([&](Tx& tx) { e = tx.Enrol("p", 7, t); });
        store.Write([&](Tx& tx) { s = tx.MarkTournamentSettled("weekly", 7, "p", 10, t); });
        try {
            store.Write([&](Tx& tx) {
                if (!tx.FindAnswer("p", "key-1")) tx.KeepAnswer("p", "key-1", "h", "body", t);
            });
            ++kept;
        } catch (const StoreError&) {
            // A unique key taken by the other instance first is an error, never a second row.
        }
        enrolled += e;
        settled += s;
    });
    EXPECT_EQ(enrolled.load(), 1);
    EXPECT_EQ(settled.load(), 1);
    EXPECT_GE(kept.load(), 1);
    EXPECT_EQ(DbScalar(database.address(), "SELECT COUNT(*) FROM idempotent_answers"), 1);
}

TEST_F(TwoInstances, EachPayoutIsLeasedToOneWorkerAtATime) {
    constexpr int kPayouts = 60;
    stores[0]->Write([&](Tx& tx) {
        for (int i = 0; i < kPayouts; ++i) {
            PayoutRecord payout{0, "p", "zebedee", "tag", "BTC", 1, "pending", 0};
            payout.reference = "payout-" + std::to_string(i);
            tx.InsertPayout(payout);
        }
    });
    std::mutex mutex;
    std::map<std::int64_t, std::vector<std::string>> claims;
    Storm([&](Store& store, int t) {
        const std::string me =
            std::string(&store == stores[0].get() ? "a" : "b") + std::to_string(t);
        for (;;) {
            std::optional<PayoutRecord> got;
            // The lease outlasts the test: nobody may take a payout someone holds (and none is
            // anyone's "mine", which a worker takes up again after a retry).
            store.Write([&](Tx& tx) { got = tx.ClaimPayout("nobody", me, 10, 1'000'000); });
            if (!got) return;
            std::lock_guard lock(mutex);
            claims[got->id].push_back(me);
        }
    });
    EXPECT_EQ(claims.size(), static_cast<std::size_t>(kPayouts));
    for (const auto& [id, who] : claims) EXPECT_EQ(who.size(), 1u) << "payout " << id;
}

TEST_F(TwoInstances, EachRunIsLeasedOnceAndEachLapseCountedOnce) {
    constexpr int kRuns = 160;
    stores[0]->Write([](Tx& tx) {
        for (int i = 0; i < kRuns; ++i) {
            const std::string id = "run-" + std::to_string(i);
            tx.InsertRun({id, "p", i, 1, "started"});
            ASSERT_TRUE(tx.QueueRun(id, 5, "b", "{}", 10 + i));
        }
    });
    std::mutex mutex;
    std::map<std::string, std::vector<std::string>> holders;  // run -> the verifiers it went to
    std::map<std::string, int> held;                          // verifier -> runs it took
    const auto name = [](Store& store, int t, Store* first) {
        return std::string(&store == first ? "a-" : "b-") + std::to_string(t);
    };
    // Every verifier takes what it can at once, and reports none of it.
    Storm([&](Store& store, int t) {
        const std::string me = name(store, t, stores[0].get());
        for (;;) {
            std::optional<RunRecord> run;
            store.Write([&](Tx& tx) { run = tx.ClaimRun("b", me, 1000, 2000); });
            if (!run) return;
            std::lock_guard lock(mutex);
            holders[run->id].push_back(me);
            ++held[me];
        }
    });
    ASSERT_EQ(holders.size(), std::size_t(kRuns));
    for (const auto& [id, who] : holders) EXPECT_EQ(who.size(), 1u) << id;
    // Every lease has run out; each instance's claims sweep them at once.
    std::atomic<int> lapsed{0};
    Storm([&](Store& store, int) {
        store.Write([&](Tx& tx) {
            const int found = int(tx.LapseLeases(3000).size());
            tx.OnCommit([&lapsed, found] { lapsed += found; });
        });
    });
    EXPECT_EQ(lapsed.load(), kRuns) << "a lapse counted twice, or lost";
    stores[1]->Read([&](Tx& tx) {
        for (const auto& [me, count] : held) {
            const VerifierRecord v = tx.FindVerifier(me, 3000);
            EXPECT_EQ(v.lapses, count) << me;
            EXPECT_EQ(v.leases, 0) << me;
            EXPECT_EQ(v.lapsed_ms, 2000) << me;
        }
        EXPECT_EQ(tx.RunsWithStatus("queued", kRuns + 1).size(), std::size_t(kRuns));
    });
}

}  // namespace
}  // namespace hrtest
