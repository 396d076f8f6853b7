// Where requests over HTTP are handled: nothing that waits (a commit, an outside service) holds
// a serving thread, so reads stay fast while writes queue and providers stall.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "api/api.hpp"
#include "hoserush/server/providers.hpp"
#include "support.hpp"

namespace hrtest {
namespace {

using hoserush::server::HttpRequest;
using hoserush::server::Lane;
using hoserush::server::LaneOf;

TEST(Lanes, ReadsServeInPlaceWhileWritesAndOutsideCallsGoToTheirPools) {
    struct Case {
        const char* method;
        const char* target;
        Lane lane;
    };
    const Case cases[] = {
        {"POST", "/v1/functions/GetBalance", Lane::Serving},
        {"POST", "/v1/functions/getPoints", Lane::Serving},
        {"POST", "/v1/functions/no-such-function", Lane::Serving},
        {"GET", "/v1/leaderboards/PlayerScore?count=50", Lane::Serving},
        {"GET", "/v1/payouts", Lane::Serving},
        {"GET", "/rtdb/firefan.json", Lane::Serving},
        {"POST", "/v1/functions/UpdateBalance", Lane::Commit},
        {"POST", "/v1/functions/with%64raw", Lane::Commit},
        {"POST", "/v1/login/custom-id", Lane::Writes},
        {"POST", "/v1/statistics", Lane::Writes},
        {"PUT", "/rtdb/firefan.json", Lane::Writes},
        {"GET", "/dev/wallet/login?apiKey=k", Lane::Writes},
        {"POST", "/v1/functions/getUserData", Lane::Outside},
        {"POST", "/v1/functions/UserWithdraw?x=1", Lane::Outside},
    };
    for (const Case& c : cases) {
        HttpRequest request{c.method, c.target, {}, ""};
        EXPECT_EQ(LaneOf(request), c.lane) << c.method << " " << c.target;
    }
}

// An identity service that takes the code and never answers until the test lets it go.
class SilentIdentity final : public hoserush::server::IdentityProvider {
public:
    Result ExchangeCode(const Exchange&) override {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
        return {false, "", "", "the identity service did not answer"};
    }
    bool AwaitCallers(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return waiting_ >= n; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool released_ = false;
};

TEST(Lanes, AStalledIdentityServiceHoldsNeitherReadsNorWrites) {
    auto identity = std::make_shared<SilentIdentity>();
    TestServer ts([&](Settings& s) {
        s.identity_provider = identity;
        s.http_threads = 2;  // as many as the cores of a small machine
    });
    Player p = ts.client().Login("reader");
    constexpr int kStalled = 4;
    std::vector<std::thread> linkers;
    for (int i = 0; i < kStalled; ++i)
        linkers.emplace_back([&, i] {
            Client own(ts.port());
            Player linker = own.Login("linker-" + std::to_string(i));
            EXPECT_FALSE(own.Succeeds(linker, "getUserData",
                                      {{"client_id", ts.server().EffectiveSettings().zbd_client_id},
                                       {"code_verifier", "v"},
                                       {"grant_type", "authorization_code"},
                                       {"redirect_uri", "http://localhost/"},
                                       {"code", "c"}}));
        });
    // Each stalled call must hold only a worker of its own lane, never a serving thread.
    const bool all_waiting = identity->AwaitCallers(kStalled);
    EXPECT_TRUE(all_waiting);
    if (all_waiting) {
        Client reader(ts.port());
        EXPECT_EQ(reader.Balance(p, "BTC"), 0);
        EXPECT_TRUE(reader.Succeeds(p, "UpdateBalance",
                                    {{"amount", 100}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}}));
    }
    identity->Release();
    for (auto& t : linkers) t.join();
}

// On PostgreSQL a read waits for the database server on a worker of the reads' own, never on a
// serving thread: a read held up by a lock leaves the one serving thread to everyone else.
TEST(Lanes, APostgresReadHeldUpByTheDatabaseHoldsNoServingThread) {
    if (!OnPostgres()) GTEST_SKIP() << "a SQLite read is a call into the process, served in place";
    TestServer ts([](Settings& s) {
        s.http_threads = 1;
        s.db_readers = 4;
    });
    Player p = ts.client().Login("reader");
    ASSERT_EQ(ts.client().Balance(p, "BTC"), 0);
    // A transaction of the operator's that locks the balances out until it ends.
    pqxx::connection db(ts.db_path());
    pqxx::work lock(db);
    lock.exec("LOCK TABLE balances IN ACCESS EXCLUSIVE MODE");
    std::int64_t held_balance = -1;
    std::thread held([&] {
        Client own(ts.port());
        held_balance = own.Balance(p, "BTC");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the read now waits
    Client other(ts.port());
    EXPECT_EQ(other.Send("GET", "/health").status, 200) << "served beside the waiting read";
    lock.abort();
    held.join();
    EXPECT_EQ(held_balance, 0) << "the read is answered once the lock is gone";
}

// A credit is queued on its serving thread only when nothing before its transaction waits for
// the database. On PostgreSQL one whose ticket this instance has not seen (here: after a
// restart) is read on a worker of the writes' pool instead: held up by a lock, it leaves the one
// serving thread to everyone else, and is credited once the lock is gone.
TEST(Lanes, APostgresCreditOfATicketNotSeenYetHoldsNoServingThread) {
    if (!OnPostgres()) GTEST_SKIP() << "a SQLite read is a call into the process, served in place";
    auto tweak = [](Settings& s) {
        s.http_threads = 1;
        s.db_readers = 4;
    };
    TestServer ts(tweak);
    Player p = ts.client().Login("crediter");
    ts.Restart(tweak);
    pqxx::connection db(ts.db_path());
    pqxx::work lock(db);
    lock.exec("LOCK TABLE sessions IN ACCESS EXCLUSIVE MODE");
    bool credited = false;
    std::thread held([&] {
        Client own(ts.port());
        credited = own.Succeeds(p, "UpdateBalance",
                                {{"amount", 100}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the ticket's read now waits
    Client other(ts.port());
    EXPECT_EQ(other.Send("GET", "/health").status, 200) << "served beside the waiting credit";
    lock.abort();
    held.join();
    EXPECT_TRUE(credited);
    EXPECT_EQ(ts.client().Balance(p, "BTC"), 100);
}

}  // namespace
}  // namespace hrtest
