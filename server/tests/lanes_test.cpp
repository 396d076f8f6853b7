// Where requests over HTTP are handled: nothing that waits (a commit, an outside service) holds
// a serving thread, so reads stay fast while writes queue and providers stall.
#include <gtest/gtest.h>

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
        {"POST", "/v1/functions/UpdateBalance", Lane::Writes},
        {"POST", "/v1/functions/with%64raw", Lane::Writes},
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

}  // namespace
}  // namespace hrtest
