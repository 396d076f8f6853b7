// nginx may send a keyed call again to another instance while the first one is still on it (a
// timeout, a connection cut after the request went out). The same call under the same
// Idempotency-Key reaching two instances on one store at the same moment takes effect once, and
// both answers are the one kept answer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support.hpp"

namespace hrtest {
namespace {

TEST(Resend, OneKeyReachingTwoInstancesAtOnceTakesEffectOnce) {
    constexpr int kRounds = 40, kAmount = 5;
    TestServer setup({}, std::chrono::system_clock::now());
    const Player p = setup.client().Login("resent");
    setup.Shutdown();
    const std::string db = setup.db_path();
    const std::vector<std::string> flags = {"--call-limit", "100000/s:100000", "--credit-rule",
                                            "Resent Sats=BTC:" + std::to_string(kAmount) + ":0:0"};
    ServerProcess first(HOSERUSH_SERVER_EXE, db, flags), second(HOSERUSH_SERVER_EXE, db, flags);
    Client to_first(first.port()), to_second(second.port());
    const std::string credit =
        Json{{"args", {{"amount", kAmount}, {"type", "Resent Sats"}, {"symbol", "BTC"}}}}.dump();

    int replayed = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Headers key{{"Idempotency-Key", "resent-" + std::to_string(round)}};
        // Both sent at the same moment, each to its instance.
        std::atomic<int> ready{0};
        Reply a, b;
        auto send = [&](Client& to, Reply& out) {
            ++ready;
            while (ready < 2) {
            }
            out = to.Send("POST", "/v1/functions/UpdateBalance", credit, p.ticket,
                          "application/json", key);
        };
        std::thread other([&] { send(to_second, b); });
        send(to_first, a);
        other.join();
        ASSERT_EQ(a.status, 200) << a.body << a.error;
        ASSERT_EQ(b.status, 200) << b.body << b.error;
        EXPECT_EQ(a.json, b.json) << "both answers are the kept one";
        const bool a_kept = a.Header("Idempotent-Replayed") == "true",
                   b_kept = b.Header("Idempotent-Replayed") == "true";
        EXPECT_NE(a_kept, b_kept) << "one of the two made the change, the other read its answer";
        replayed += a_kept || b_kept;
    }
    EXPECT_EQ(replayed, kRounds);
    EXPECT_EQ(DbScalar(db, "SELECT COUNT(*) FROM ledger WHERE player_id = '" + p.id +
                               "' AND reason = 'Resent Sats'"),
              kRounds)
        << "one credit a key";
    EXPECT_EQ(
        DbScalar(db, "SELECT COUNT(*) FROM idempotent_answers WHERE player_id = '" + p.id + "'"),
        kRounds);
    EXPECT_EQ(to_first.Balance(p, "BTC"), kRounds * kAmount);
}

}  // namespace
}  // namespace hrtest
