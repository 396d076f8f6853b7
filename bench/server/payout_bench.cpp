// Payouts per second through the outbox, over real HTTP, to a ZEBEDEE that answers each payment
// 200 ms after it gets it; by the number of payout workers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "fake_service.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using hrtest::FakeService;
using hrtest::HttpRequest;
using hrtest::HttpResponse;
using hrtest::Json;

constexpr int kPayouts = 120;

// Builds the transaction id from the request's own internalId, so payments with different ids get
// different transactions: "7" comes back as "tx-7".
HttpResponse Paid(const HttpRequest& r) {
    Json body = Json::parse(r.body);
    HttpResponse answer;
    answer.headers.emplace_back("Content-Type", "application/json");
    answer.body =
        Json{{"success", true},
             {"data",
              {{"transactionId", "tx-" + body.value("internalId", "")}, {"status", "completed"}}}}
            .dump();
    return answer;
}

void BM_PayoutsThroughTheOutbox(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    FakeService zbd(Paid);
    // This delay sets the floor of the timed part: if a worker has one payment under way at a
    // time, 120 payouts need at least 24 s with 1 worker, 6 s with 4 and 0.4 s with 64.
    zbd.AnswerAfter(200ms);
    for (auto _ : state) {
        // Starting the server and preparing the accounts stay off the clock; the timer covers the
        // withdrawals and the wait until the last one is paid.
        state.PauseTiming();
        hrtest::TestServer srv([&](hrtest::Settings& s) {
            s.economy.balance_rules["Bench Sats"] = {"BTC", 1000, 0, 0};
            s.payout_base_url = zbd.Url();
            s.payout_api_key = "bench-key";
            s.payout_workers = workers;
            // Many accounts from one address in a moment: no flood here.
            s.limits.logins_per_address = {};
            s.limits.accounts_per_address = {};
        });
        std::vector<hrtest::Player> players;
        for (int i = 0; i < kPayouts; ++i) {
            hrtest::Player p = srv.client().Login("bench-" + std::to_string(i));
            srv.client().Call(p, "UpdateBalance",
                              {{"amount", 100}, {"type", "Bench Sats"}, {"symbol", "BTC"}});
            srv.LinkZebedee(p, "fan" + std::to_string(i));
            players.push_back(p);
        }
        state.ResumeTiming();
        // The answers are not looked at here: a withdrawal that is refused keeps the count below
        // kPayouts, and the run ends in the 30 s timeout instead.
        for (const auto& p : players) srv.client().Call(p, "withdraw", {{"amount", 10}});
        bool done = hrtest::Eventually(
            [&] {
                return srv.Scalar("SELECT COUNT(*) FROM payouts WHERE status = 'paid'") == kPayouts;
            },
            30);
        if (!done) state.SkipWithError("payouts still pending after 30 s");
    }
    // kIsRate divides by the elapsed time, which UseRealTime makes wall time: 120 payouts in 6 s
    // give 20 per second.
    state.counters["payouts_per_s"] =
        benchmark::Counter(static_cast<double>(kPayouts) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PayoutsThroughTheOutbox)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
