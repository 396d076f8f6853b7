// Payouts through the outbox: settled only on the provider's word, retried while the answer is
// unknown, taken up after a restart or a SIGKILL, paid exactly once; the allowance per account.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "support.hpp"
#include "support/fake_http.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;
using hoserush::server::PayoutProvider;
using hoserush::server::TransferAnswer;
using hoserush::server::WalletProvider;

// A payout service whose answers the test writes in advance; it pays a reference once.
class ScriptedPayouts : public PayoutProvider {
public:
    // The script is used up from the front, one answer a call; once it is empty, or was empty from
    // the start, Pay answers Done.
    explicit ScriptedPayouts(std::vector<TransferAnswer> script) : script_(std::move(script)) {}
    // Counting the call and taking the next answer happen under one lock, so two calls at once
    // can't take the same scripted answer. A try is counted whatever its answer, so Calls gives
    // tries, not payments.
    Result Pay(const Request& r) override {
        std::lock_guard lock(mutex_);
        ++calls_[r.reference];
        TransferAnswer a = script_.empty() ? TransferAnswer::Done : script_.front();
        if (!script_.empty()) script_.erase(script_.begin());
        return {a, a == TransferAnswer::Done ? "p-" + r.reference : "", "no answer in time"};
    }
    int Calls(const std::string& reference) {
        std::lock_guard lock(mutex_);
        // operator[] adds a zero entry for a reference never tried, so asking for one gives 0
        // instead of failing.
        return calls_[reference];
    }

private:
    std::mutex mutex_;
    std::vector<TransferAnswer> script_;
    std::map<std::string, int> calls_;
};

// The script gives Unknown twice and then Done. The 120 sats leave the balance once, 300 to 180,
// and stay out through both unanswered tries; the third try settles the same row.
TEST(Payouts, AnUnknownAnswerIsAskedAgainAndNeverRefunded) {
    auto provider = std::make_shared<ScriptedPayouts>(
        std::vector{TransferAnswer::Unknown, TransferAnswer::Unknown, TransferAnswer::Done});
    TestServer srv([&](Settings& s) {
        Rich(s);
        s.payout_provider = provider;
    });
    Player p = RichPlayer(srv, "device-1", 300);
    ASSERT_EQ(srv.LinkZebedee(p, "firefan")["success"], true);
    Json r = srv.client().Call(p, "withdraw", {{"amount", 120}});
    EXPECT_EQ(r["success"], true);
    EXPECT_EQ(r["data"], "Withdrawal of 120 sats is on its way to firefan.");

    for (int attempt = 1; attempt <= 2; ++attempt) {
        ASSERT_TRUE(srv.SettlePayouts());
        Json rows = PayoutsOf(srv, p);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["status"], "pending") << "a timeout is no refusal";
        EXPECT_EQ(rows[0]["attempts"], attempt);
        // The sats are taken when the withdrawal is accepted. A refund on a timeout would show 300
        // here, and the provider might still have paid.
        EXPECT_EQ(srv.client().Balance(p, "BTC"), 180);
        srv.clock().Advance(10min);  // past the backoff
    }
    ASSERT_TRUE(srv.SettlePayouts());
    Json rows = PayoutsOf(srv, p);
    EXPECT_EQ(rows[0]["status"], "paid");
    EXPECT_FALSE(rows[0]["settled"].is_null());
    // Two Unknown answers and one Done make 3. A fresh reference for each try would leave this one
    // at 1, and a provider that had paid the first could not recognise the second.
    EXPECT_EQ(provider->Calls(rows[0]["reference"].get<std::string>()), 3)
        << "every try carries the same reference";
    EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM ledger WHERE reason = 'withdraw refund'"), 0);
    EXPECT_EQ(srv.client().Call(p, "getsatRedeemed")["data"], "120");
}

// A store put back from an older backup hands out the ids of payouts made since; their new
// payouts must not reach the provider under a reference it has already paid.
TEST(Payouts, AReferenceIsNeverUsedTwiceEvenWhenAnIdComesBack) {
    // With an empty script each payment is Done at once, so what this test sees comes from the
    // references alone.
    auto provider = std::make_shared<ScriptedPayouts>(std::vector<TransferAnswer>{});
    TestServer srv([&](Settings& s) {
        Rich(s);
        s.payout_provider = provider;
    });
    Player p = RichPlayer(srv, "device-1", 300);
    ASSERT_EQ(srv.LinkZebedee(p, "firefan")["success"], true);
    ASSERT_EQ(srv.client().Call(p, "withdraw", {{"amount", 50}})["success"], true);
    ASSERT_TRUE(srv.SettlePayouts());
    Json first = PayoutsOf(srv, p)[0];
    ASSERT_EQ(first["status"], "paid");
    const std::string paid = first["reference"];
    // rfind with position 0 can match only at the start, which makes this a starts-with check.
    EXPECT_EQ(paid.rfind("payout-", 0), 0u);
    // A row id as the suffix would be a digit or two; asking for more than 30 characters rules
    // that out.
    EXPECT_GT(paid.size(), std::string("payout-").size() + 30) << "128 random bits";
    // As if the file were restored from before that payout.
    DbExec(srv.db_path(), "DELETE FROM payouts");

    ASSERT_EQ(srv.client().Call(p, "withdraw", {{"amount", 50}})["success"], true);
    ASSERT_TRUE(srv.SettlePayouts());
    Json second = PayoutsOf(srv, p)[0];
    EXPECT_EQ(second["status"], "paid");
    EXPECT_NE(second["reference"], paid);
    // Had the second payout taken the first one's reference, this count would be 2, and a provider
    // that pays a reference once would have sent nothing for it.
    EXPECT_EQ(provider->Calls(paid), 1);
    EXPECT_EQ(provider->Calls(second["reference"]), 1);
}

// The allowance is 200 sats a day for the payout account, shared by the players linked to it, and
// three players may share one. Each player holds 300 sats, so a refused withdrawal is due to the
// allowance and not to an empty balance.
TEST(Payouts, TheAllowanceHoldsPerPayoutAccountAndAnAccountServesFewPlayers) {
    TestServer srv([](Settings& s) {
        Rich(s);
        s.max_players_per_payout_account = 3;
    });
    std::vector<Player> players;
    for (int i = 0; i < 4; ++i) players.push_back(RichPlayer(srv, "d" + std::to_string(i), 300));
    // The middle player links with other capitals. If tags were compared by case, the account
    // would count only two players here and the fourth link below would pass.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(srv.LinkZebedee(players[i], i == 1 ? "SharedTag" : "sharedtag")["success"], true);
    Json fourth = srv.LinkZebedee(players[3], "sharedTAG");
    EXPECT_EQ(fourth["error"], "refused");
    EXPECT_EQ(fourth["message"], "This ZEBEDEE account is linked to too many players already.");
    // This player is already one of the three, so the full account must not turn the link down.
    EXPECT_EQ(srv.LinkZebedee(players[0], "sharedtag")["success"], true) << "relinking is fine";

    Client& c = srv.client();
    struct Step {
        int player, amount;
        bool queued;
    };
    // The steps run against one shared 200: 150 fits, 100 more would make 250 and is refused, 50
    // lands on 200 exactly, and then even 1 sat is too much. The refused 100 must use up nothing,
    // or the 50 would fail.
    for (const Step& s :
         {Step{0, 150, true}, Step{1, 100, false}, Step{1, 50, true}, Step{2, 1, false}}) {
        Json r = c.Call(players[s.player], "withdraw", {{"amount", s.amount}});
        EXPECT_EQ(r["success"], s.queued) << s.player << " " << s.amount << ": " << r;
    }
    EXPECT_EQ(c.Call(players[1], "withdraw", {{"amount", 100}})["data"],
              "All of today's 200 sats have been withdrawn. Your next withdrawal is possible in "
              "14:00:00.");
    EXPECT_EQ(c.Call(players[2], "withdraw", {{"amount", 0}})["success"], true)
        << "the account's allowance is used up, though this player withdrew nothing";
    // Midnight UTC itself already belongs to the new day, so the whole 200 is free again at this
    // instant.
    srv.clock().Set(At("2025-03-06T00:00:00Z"));
    EXPECT_EQ(c.Call(players[2], "withdraw", {{"amount", 200}})["success"], true);
    ASSERT_TRUE(srv.SettlePayouts());
    // 150 and 50 from the first day and 200 from the second make 400; the refused tries add
    // nothing.
    EXPECT_EQ(srv.Scalar("SELECT SUM(amount) FROM payouts WHERE status = 'paid'"), 400);
}

// A wallet service that books deposits by reference but whose answers to the server get lost.
class ForgetfulWallet : public WalletProvider {
public:
    bool book = true;  // whether a deposit reaches the wallet before its answer is lost
    Account CheckToken(const std::string& token) override {
        return {token == "good-token", "acct-1", ""};
    }
    // The answer is Unknown whether or not the deposit was booked, so the server can't tell the
    // two cases apart here; FindDeposit alone does. emplace keeps the first amount if a reference
    // comes again.
    Deposit MakeDeposit(const std::string&, const std::string&, std::int64_t amount,
                        const std::string& reference) override {
        std::lock_guard lock(mutex);
        ++sent;
        if (book) booked.emplace(reference, amount);
        return {TransferAnswer::Unknown, "", "connection reset"};
    }
    // Refused is a definite no, which lets the server give the sats back; Unknown would leave the
    // payout open.
    Deposit FindDeposit(const std::string& reference) override {
        std::lock_guard lock(mutex);
        if (booked.count(reference)) return {TransferAnswer::Done, "w-" + reference, ""};
        return {TransferAnswer::Refused, "", "no such deposit"};
    }
    // Public because the test reads the count while the server may be inside MakeDeposit, and has
    // to take the same lock.
    std::mutex mutex;
    int sent = 0;
    std::map<std::string, std::int64_t> booked;
};

// The deposit goes out, its answer is lost and the server restarts without the token. What remains
// is the lookup by reference: a booked deposit ends as paid with 60 of 100 sats left, an unbooked
// one as failed with all 100 back.
TEST(Payouts, AWalletDepositLeftOpenByARestartIsSettledByItsReference) {
    for (bool booked : {true, false}) {
        SCOPED_TRACE(booked ? "the wallet had booked it" : "the wallet never saw it");
        auto wallet = std::make_shared<ForgetfulWallet>();
        wallet->book = booked;
        // Kept as a named lambda because Restart takes the same settings again; the wallet object
        // is shared by both runs and so remembers what it booked.
        auto settings = [&](Settings& s) {
            Rich(s);
            s.wallet_provider = wallet;
        };
        TestServer srv(settings);
        Player p = RichPlayer(srv, "device-1", 100);
        Json r = srv.client().Call(p, "UserWithdraw",
                                   {{"token", "good-token"}, {"amount", "40"}, {"symbol", "BTC"}});
        EXPECT_EQ(r["success"], true) << r;
        // The restart must come after the deposit was sent. Any earlier and the wallet might have
        // booked nothing in the first case, so the lookup would refund instead of settling.
        ASSERT_TRUE(Eventually([&] {
            std::lock_guard lock(wallet->mutex);
            return wallet->sent == 1;
        }));
        // The token lived only in the stopped server's memory.
        srv.Restart(settings);
        srv.clock().Advance(2h);  // past the backoff and the old lease
        ASSERT_TRUE(srv.SettlePayouts());
        Json rows = PayoutsOf(srv, p);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["status"], booked ? "paid" : "failed");
        EXPECT_EQ(srv.client().Balance(p, "BTC"), booked ? 60 : 100);
        // The day's allowance the deposit held is given back with its sats, not kept for ever.
        EXPECT_EQ(srv.client().Call(p, "getsatRedeemed")["data"], booked ? "40" : "0");
        EXPECT_EQ(wallet->sent, 1) << "without the token nothing is sent again";
        // A refund has to appear in the ledger and in the balance together; one without the other
        // breaks this equality.
        EXPECT_EQ(srv.LedgerSum(p.id, "BTC"), srv.StoredBalance(p.id, "BTC"));
    }
}

// ZEBEDEE's gamer-tag payment on a loopback port: pays each reference once, and can be told to hold
// its answer so that the server is killed while it waits.
class PayoutService {
public:
    // AfterPaying counts the payment and then withholds the answer; BeforePaying withholds it with
    // nothing paid. To the waiting server the two look the same.
    enum class Hold { None, AfterPaying, BeforePaying };
    static constexpr const char* kPayment = "/v0/gamertag/send-payment";

    // Wakes a handler still waiting in Answer, for instance after a failed assertion, before http_
    // is destroyed; otherwise that handler would wait for a release that never comes.
    ~PayoutService() { Release(); }
    std::string Url() const { return http_.Url("/"); }
    // The hold stays in force until Release, so it also catches further payments that arrive in
    // between.
    void HoldNext(Hold hold) {
        std::lock_guard lock(mutex_);
        hold_ = hold;
    }
    // The flag is tested as well as the signal, so a request held before this call counts too. It
    // gives up after 10 seconds with false. held_ is not reset, so each round of the test uses a
    // new service.
    bool WaitUntilHeld() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return held_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        hold_ = Hold::None;
        changed_.notify_all();
    }
    int Paid(const std::string& reference) {
        std::lock_guard lock(mutex_);
        return paid_[reference];
    }
    // Requests turned away for a wrong path or key are not counted.
    int Requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Answer(const FakeRequest& req, FakeResponse& res) {
        if (req.method != "POST" || req.path != kPayment) {
            res.status = 404;
            return;
        }
        if (req.Header("apikey") != "payout-key") {
            res.status = 401;
            return;
        }
        Json body = Json::parse(req.body);
        std::string reference = body["internalId"];
        std::unique_lock lock(mutex_);
        ++requests_;
        // Paying comes before the wait, so the money has moved by the time the server is killed.
        if (hold_ == Hold::AfterPaying) ++paid_[reference];
        if (hold_ != Hold::None) {
            held_ = true;
            changed_.notify_all();
            // Waiting gives up the mutex, without which WaitUntilHeld and Release could not get
            // in.
            changed_.wait(lock, [&] { return hold_ == Hold::None; });
            res.status = 503;  // the server that asked is gone by now
            return;
        }
        // A repeated reference gets the same success answer but no second payment, which keeps
        // Paid at 1 when the restarted server asks again.
        if (paid_[reference] == 0) ++paid_[reference];
        Json data{{"transactionId", "zbd-" + reference}, {"status", "completed"}};
        res.SetContent(Json{{"success", true}, {"data", data}}.dump(), "application/json");
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    Hold hold_ = Hold::None;
    bool held_ = false;
    int requests_ = 0;
    std::map<std::string, int> paid_;
    // Last: it stops serving before the state its answers use goes.
    FakeHttp http_{
        [this](FakeHttp&, const FakeRequest& req, FakeResponse& res) { Answer(req, res); }};
};

// A real server process is killed while its payment request is unanswered, and a second one on the
// same file must finish the job. Since the processes run on real time, the lease is short and the
// test waits for it.
TEST(Payouts, AServerKilledMidPayoutPaysItOnceAfterItsRestart) {
    for (auto hold : {PayoutService::Hold::AfterPaying, PayoutService::Hold::BeforePaying}) {
        SCOPED_TRACE(hold == PayoutService::Hold::AfterPaying ? "the provider had paid"
                                                              : "the provider had not paid");
        PayoutService service;
        // A player with sats and a linked account, made by an in-process server on the file.
        TestServer seed(Rich);
        Player p = RichPlayer(seed, "device-1", 300);
        ASSERT_EQ(seed.LinkZebedee(p, "firefan")["success"], true);
        // The in-process server stops before another process opens the same database file.
        seed.Shutdown();

        // The provider timeout lies below the lease, so a living worker stops waiting for its
        // answer before another may take the payout over.
        const std::vector<std::string> flags = {
            "--payout-base-url", service.Url(), "--provider-timeout", "2", "--payout-lease", "3"};
        // Set before the first process starts, since both child servers get the key through the
        // environment; PayoutService answers 401 to any other key.
        setenv("HOSERUSH_SERVER_PAYOUT_API_KEY", "payout-key", 1);
        std::string reference;
        {
            ServerProcess server(HOSERUSH_SERVER_EXE, seed.db_path(), flags);
            Client client(server.port());
            Player again = client.Login("device-1", false);
            // The hold has to be in place before the withdrawal, as the payment may go out as soon
            // as it is queued.
            service.HoldNext(hold);
            EXPECT_EQ(client.Call(again, "withdraw", {{"amount", 100}})["success"], true);
            ASSERT_TRUE(service.WaitUntilHeld());
            // Once the request is held, the server has sent it and can't have an answer, so the
            // kill lands in the gap the test is about.
            server.Kill();
            reference = DbText(seed.db_path(), "SELECT reference FROM payouts");
        }
        // Also clears the hold, so it must come before the restart: the second server's request
        // would otherwise be held as well.
        service.Release();
        EXPECT_EQ(DbText(seed.db_path(), "SELECT status FROM payouts"), "pending");

        ServerProcess restarted(HOSERUSH_SERVER_EXE, seed.db_path(), flags);
        // The dead worker's lease runs out, then the new one asks again by the same reference.
        ASSERT_TRUE(Eventually(
            [&] { return DbText(seed.db_path(), "SELECT status FROM payouts") == "paid"; }, 20));
        // When the provider had paid, the repeat adds nothing; when it had not, the repeat is the
        // payment. Both rounds end at 1.
        EXPECT_EQ(service.Paid(reference), 1);
        // One request from the killed server and one from its successor.
        EXPECT_EQ(service.Requests(), 2);
        EXPECT_EQ(DbScalar(seed.db_path(), "SELECT amount FROM balances WHERE currency = 'BTC'"),
                  200);
        EXPECT_EQ(DbScalar(seed.db_path(), "SELECT SUM(amount) FROM ledger WHERE currency = 'BTC'"),
                  200);
        EXPECT_EQ(restarted.Terminate(), 0);
        // The environment belongs to the whole test process, so the key would otherwise reach
        // servers started by later tests.
        unsetenv("HOSERUSH_SERVER_PAYOUT_API_KEY");
    }
}

}  // namespace
}  // namespace hrtest
