// The real providers against fakes on loopback that speak their HTTP: ZEBEDEE's gamer-tag
// payment and OAuth exchange, the wallet service; slow, failing, duplicate and lost answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include <fstream>

#include "config.hpp"
#include "fake_service.hpp"
#include "providers/http_client.hpp"
#include "providers/providers_impl.hpp"
#include "support/fake_http.hpp"
#include "support/loopback_fakes.hpp"
#include "support.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;
using hoserush::server::HttpClient;
using hoserush::server::HttpClientError;
using hoserush::server::HttpClientOptions;
using hoserush::server::PayoutProvider;
using hoserush::server::TransferAnswer;

// Distinct strings, so that a search through log lines and error texts shows which of them got
// out.
const char* const kZbdKey = "zbd-key-7f3a9c";
const char* const kWalletKey = "wallet-key-51be20";
const char* const kClientSecret = "oauth-secret-e81d44";

// HTTP header names ignore case, so the names are compared in lower case. The first match wins,
// and a missing header reads as "", the same as an empty one.
std::string HeaderOf(const HttpRequest& r, const std::string& name) {
    for (const auto& [k, v] : r.headers) {
        // This form of std::equal takes both ends and so compares lengths too: a shorter name is
        // no match and nothing is read past its end.
        if (std::equal(k.begin(), k.end(), name.begin(), name.end(), [](char a, char b) {
                // std::tolower is undefined for a negative char, hence the cast to unsigned char.
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return v;
    }
    return "";
}

HttpResponse JsonAnswer(int status, const Json& body) {
    HttpResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = body.dump();
    return r;
}

// ZEBEDEE as the server meets it: pays a gamer tag once per `internalId` and answers a repeat
// as it answered the first; refuses unknown gamer tags; trades one code for one user.
class FakeZebedee {
public:
    FakeZebedee() : service_([this](const HttpRequest& r) { return Route(r); }) {}

    FakeService& service() { return service_; }
    // Gives 1 or 0, as the map holds a reference once however often it was sent. PaymentRequests
    // counts the tries.
    int Paid(const std::string& reference) {
        std::lock_guard lock(mutex_);
        return paid_.count(reference) ? 1 : 0;
    }
    // Counted from the service's own record and not in Pay, so a try that met a server error
    // before reaching Route is included.
    int PaymentRequests() {
        auto all = service_.Requests();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [](const HttpRequest& r) {
            return r.target == "/v0/gamertag/send-payment";
        }));
    }

private:
    // A login takes two requests: the token route trades the code for "access-1", and the user
    // route accepts that token. The secret is checked before the code, so a wrong secret gives 401
    // and a bad code or verifier 400.
    HttpResponse Route(const HttpRequest& r) {
        if (r.target == "/v0/gamertag/send-payment") return Pay(r);
        if (r.target == "/v1/oauth2/token") {
            Json form = Json::parse(r.body);
            if (form.value("client_secret", "") != kClientSecret)
                return JsonAnswer(401, {{"error", "invalid_client"}});
            if (form.value("code", "") != "good-code" ||
                form.value("code_verifier", "") != "verifier-ab12")
                return JsonAnswer(400, {{"error", "invalid_grant"},
                                        {"error_description", "the code has expired"}});
            return JsonAnswer(200, {{"access_token", "access-1"}, {"token_type", "Bearer"}});
        }
        if (r.target == "/v1/oauth2/user") {
            // The second step needs the user's token and the game's key together; either one
            // missing gives 401.
            if (HeaderOf(r, "usertoken") != "access-1" || HeaderOf(r, "apikey") != kZbdKey)
                return JsonAnswer(401, {{"message", "bad token"}});
            return JsonAnswer(200,
                              {{"success", true},
                               {"data", {{"email", "fan@example.com"}, {"gamertag", "firefan"}}}});
        }
        return JsonAnswer(404, {{"message", "no such route"}});
    }

    // The order of the checks matters. A wrong key or the tag "nobody" is refused before anything
    // is booked, so Paid stays 0 for it. The tag "conflicted" is paid the first time and gets 409
    // from then on, although the money has moved.
    HttpResponse Pay(const HttpRequest& r) {
        if (HeaderOf(r, "apikey") != kZbdKey)
            return JsonAnswer(
                401, {{"success", false}, {"message", "Invalid authentication credentials"}});
        Json body = Json::parse(r.body);
        std::string reference = body.value("internalId", "");
        std::string gamertag = body.value("gamertag", "");
        if (gamertag == "nobody")
            return JsonAnswer(400, {{"success", false}, {"message", "Gamertag not found."}});
        std::lock_guard lock(mutex_);
        // A service that turns a seen reference down rather than answering it again.
        if (gamertag == "conflicted" && paid_.count(reference))
            return JsonAnswer(409, {{"success", false}, {"message", "Duplicate internalId."}});
        // emplace leaves the first request in place when the reference is known, and the amount
        // and comment below are read from the stored one. A repeat is therefore answered with the
        // values that were paid, whatever it asks for.
        auto [it, fresh] = paid_.emplace(reference, body);
        Json data{{"receiverId", "user-" + gamertag},
                  {"transactionId", "tx-" + reference},
                  {"amount", it->second["amount"]},
                  {"comment", it->second["description"]},
                  {"status", "completed"}};
        return JsonAnswer(200, {{"success", true}, {"data", data}, {"message", "Payment done."}});
    }

    std::mutex mutex_;
    std::map<std::string, Json> paid_;
    // Declared last, so it is built after the mutex and the map and destroyed before them; its
    // handler uses both.
    FakeService service_;
};

// The tests below keep the transport in a local declared before the payout client built on it, so
// it is destroyed after that client.
std::unique_ptr<hoserush::server::HttpTransport> Transport() {
    return hoserush::server::MakeTransport([](const HttpRequest&) { return HttpResponse{}; }, 1s);
}

// Calls the payout client directly, without the outbox. A server error and a lost answer both give
// Unknown, since from outside neither shows whether the money moved; a refusal in the service's
// own words gives Refused.
TEST(ZebedeePayouts, EachAnswerOfTheServiceMapsToItsOutcome) {
    struct Case {
        const char* what;
        std::vector<Trouble> troubles;
        std::string gamertag;
        TransferAnswer answer;
    };
    const Case cases[] = {
        {"paid", {}, "firefan", TransferAnswer::Done},
        {"paid slowly, inside the timeout", {Trouble::Slow}, "firefan", TransferAnswer::Done},
        {"a server error", {Trouble::Fail}, "firefan", TransferAnswer::Unknown},
        {"paid but the answer was lost", {Trouble::Lost}, "firefan", TransferAnswer::Unknown},
        {"refused", {}, "nobody", TransferAnswer::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeZebedee zbd;
        // The troubles meet the coming requests in order, so an empty list means a normal answer.
        zbd.service().Next(c.troubles);
        auto transport = Transport();
        auto payouts = hoserush::server::MakePayoutClient(*transport, zbd.service().Url(), kZbdKey);
        // The last value is the payout's reference. It travels as internalId, and the fake builds
        // its transaction id from it: "payout-7" comes back as "tx-payout-7".
        PayoutProvider::Result r = payouts->Pay({"player-1", c.gamertag, 120, "payout-7"});
        EXPECT_EQ(r.answer, c.answer) << r.error;
        if (c.answer == TransferAnswer::Done) {
            EXPECT_EQ(r.provider_reference, "tx-payout-7");
        }
        if (c.answer == TransferAnswer::Refused) {
            EXPECT_EQ(r.error, "Gamertag not found.");
        }
        // The error text may end up in a log line or a row, so it must not carry the key.
        EXPECT_EQ(r.error.find(kZbdKey), std::string::npos);
        auto sent = zbd.service().Requests();
        // The client sends once even after a failure. Trying again is left to the outbox, which
        // waits out its backoff first.
        ASSERT_EQ(sent.size(), 1u);
        Json body = Json::parse(sent[0].body);
        // 120 sats times 1000 is 120000 millisatoshis.
        EXPECT_EQ(body["amount"], "120000") << "ZEBEDEE counts millisatoshis, as text";
        EXPECT_EQ(body["gamertag"], c.gamertag);
        EXPECT_EQ(body["internalId"], "payout-7");
    }
}

// All four answers are HTTP 200 with success true, so the status inside data alone decides. Taking
// "pending" for Done would settle a payout that may still fail, and taking it for Refused would
// refund one that may still be paid.
TEST(ZebedeePayouts, AnAnswerThatIsNotYetFinalIsNoAnswer) {
    const std::pair<const char*, TransferAnswer> statuses[] = {
        {"pending", TransferAnswer::Unknown},
        {"processing", TransferAnswer::Unknown},
        {"error", TransferAnswer::Refused},
        {"completed", TransferAnswer::Done},
    };
    for (const auto& [status, answer] : statuses) {
        SCOPED_TRACE(status);
        // The status is copied into a string the handler owns. The init-capture also avoids
        // capturing a structured binding directly, which C++17 does not allow.
        FakeService zbd([status = std::string(status)](const HttpRequest&) {
            return JsonAnswer(200, {{"success", true},
                                    {"data", {{"transactionId", "tx-1"}, {"status", status}}}});
        });
        auto transport = Transport();
        auto payouts = hoserush::server::MakePayoutClient(*transport, zbd.Url(), kZbdKey);
        EXPECT_EQ(payouts->Pay({"player-1", "firefan", 5, "payout-1"}).answer, answer);
    }
}

// A server paying through the fake ZEBEDEE, its log lines kept for the test.
struct PayingServer {
    explicit PayingServer(FakeZebedee& zbd)
        : srv([&](Settings& s) {
              Rich(s);
              s.payout_base_url = zbd.service().Url();
              s.payout_api_key = kZbdKey;
              // The timeout is shorter than the lease, so a call to a silent service ends while
              // the worker still holds the payout.
              s.provider_timeout = 1s;
              s.payout_lease = 5s;
              s.log = log.Sink();
          }) {}
    // Declared before srv because members are built in order: the server's settings take
    // log.Sink(), and the server may log until it is destroyed.
    LogLines log;
    TestServer srv;
};

// Runs withdrawals of 120 from 300 sats through the whole server. Only a refusal brings the
// balance back to 300; while the answer is unknown the row stays pending and the sats stay out at
// 180.
TEST(ZebedeePayouts, TheOutboxSettlesEachWithdrawalOnceWhateverTheServiceAnswers) {
    struct Case {
        const char* what;
        std::vector<Trouble> troubles;
        std::string gamertag;
        const char* status;
        int balance;   // of 300 after withdrawing 120
        int requests;  // payment requests the service saw
        int attempts;  // tries whose answer was unknown
    };
    // The last case, step by step: the first request is paid but its answer lost, and the next two
    // get 409. A 409 says the reference was seen before, so the payment may have gone through. It
    // counts as unknown, which gives 3 requests, 3 attempts and no refund.
    const Case cases[] = {
        {"paid at once", {}, "firefan", "paid", 180, 1, 0},
        {"a lost answer, then the repeat answered as a duplicate",
         {Trouble::Lost},
         "firefan",
         "paid",
         180,
         2,
         1},
        {"two server errors, then paid",
         {Trouble::Fail, Trouble::Fail},
         "firefan",
         "paid",
         180,
         3,
         2},
        {"refused: refunded", {}, "nobody", "failed", 300, 1, 0},
        {"a server error, then refused: refunded", {Trouble::Fail}, "nobody", "failed", 300, 2, 1},
        {"a lost answer, then the repeat turned down as a conflict: never refunded",
         {Trouble::Lost},
         "conflicted",
         "pending",
         180,
         3,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeZebedee zbd;
        PayingServer paying(zbd);
        TestServer& srv = paying.srv;
        Player p = RichPlayer(srv, "device-1", 300);
        ASSERT_EQ(srv.LinkZebedee(p, c.gamertag)["success"], true);
        // Queued right before the withdrawal, so the first trouble meets the first payment
        // request.
        zbd.service().Next(c.troubles);
        EXPECT_EQ(srv.client().Call(p, "withdraw", {{"amount", 120}})["success"], true);
        // With n troubles this settles n + 1 times, and once more after the loop. For two server
        // errors that makes four rounds but three requests: the last round must leave a settled
        // payout alone.
        for (std::size_t i = 0; i <= c.troubles.size(); ++i) {
            ASSERT_TRUE(srv.SettlePayouts());
            srv.clock().Advance(10min);  // past the backoff
        }
        ASSERT_TRUE(srv.SettlePayouts());
        Json rows = PayoutsOf(srv, p);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["status"], c.status);
        // The try that settles the payout is not counted, so two errors followed by a payment read
        // 2 here against 3 requests.
        EXPECT_EQ(rows[0]["attempts"], c.attempts);
        EXPECT_EQ(zbd.PaymentRequests(), c.requests);
        std::string reference = rows[0]["reference"];
        // A balance of 300 means refunded, and then the service must not have paid. In the other
        // cases it has, even where the row is still pending.
        EXPECT_EQ(zbd.Paid(reference), c.balance == 300 ? 0 : 1);
        // The service only recognises a repeat by its internalId, so a try under another one would
        // be paid a second time.
        for (const auto& r : zbd.service().Requests()) {
            if (r.target == "/v0/gamertag/send-payment") {
                EXPECT_EQ(Json::parse(r.body)["internalId"], reference)
                    << "every try goes under the one reference";
            }
        }
        EXPECT_EQ(srv.client().Balance(p, "BTC"), c.balance);
        EXPECT_EQ(srv.LedgerSum(p.id, "BTC"), srv.StoredBalance(p.id, "BTC"));
        // One refund row where the sats came back, none elsewhere; a refund booked twice would
        // show as 2.
        EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM ledger WHERE reason = 'withdraw refund'"),
                  c.balance == 300 ? 1 : 0);
        // An empty string means that no log line held the key.
        EXPECT_EQ(paying.log.FirstWith(kZbdKey), "") << "the key never reaches a log line";
    }
}

// The wallet service as the server meets it: checks a token, books a reference once, finds a
// booked reference with the game's key alone.
class FakeWallet {
public:
    FakeWallet() : service_([this](const HttpRequest& r) { return Route(r); }) {}
    FakeService& service() { return service_; }
    // Counts distinct references, so a deposit repeated under a new reference would show as 2.
    int Booked() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(booked_.size());
    }

private:
    // The key is asked for on each route, the player's token just for the account check and for
    // making a deposit. The lookup works without it, which is what a restarted server depends on.
    HttpResponse Route(const HttpRequest& r) {
        if (HeaderOf(r, "X-Api-Key") != kWalletKey)
            return JsonAnswer(401, {{"success", false}, {"message", "bad key"}});
        bool token = HeaderOf(r, "Authorization") == "Bearer wallet-token-1";
        if (r.target == "/api/v1/account")
            return token ? JsonAnswer(200, {{"success", true}, {"data", {{"account", "acc-1"}}}})
                         : JsonAnswer(401, {{"success", false}, {"message", "token expired"}});
        // The account check above touches no shared state; from here on booked_ is used.
        std::lock_guard lock(mutex_);
        if (r.method == "POST" && r.target == "/api/v1/deposits") {
            if (!token) return JsonAnswer(401, {{"success", false}, {"message", "token expired"}});
            std::string reference = Json::parse(r.body).value("reference", "");
            // Inserting a known reference changes nothing and the answer is the same success, so a
            // repeated deposit is booked once.
            booked_.insert(reference);
            return JsonAnswer(200,
                              {{"success", true}, {"data", {{"reference", "w-" + reference}}}});
        }
        const std::string prefix = "/api/v1/deposits/";
        // What follows the prefix is taken as the reference: "/api/v1/deposits/payout-7" looks up
        // "payout-7".
        if (r.method == "GET" && r.target.rfind(prefix, 0) == 0) {
            std::string reference = r.target.substr(prefix.size());
            // This 404 is a firm no: the deposit was never booked, so the server may give the sats
            // back.
            if (!booked_.count(reference))
                return JsonAnswer(404, {{"success", false}, {"message", "no such deposit"}});
            return JsonAnswer(200,
                              {{"success", true}, {"data", {{"reference", "w-" + reference}}}});
        }
        return JsonAnswer(404, {{"message", "no such route"}});
    }

    std::mutex mutex_;
    std::set<std::string> booked_;
    // Last for the same reason as in FakeZebedee: the handler uses the members above it.
    FakeService service_;
};

// The server keeps running here and still has the player's token, so whatever the trouble, the
// deposit ends as paid. After Lost it was already booked and the repeat changes nothing; after
// Fail the booking is still to be made.
TEST(WalletService, ADepositWhoseAnswerWasLostIsBookedOnce) {
    for (Trouble trouble : {Trouble::None, Trouble::Slow, Trouble::Lost, Trouble::Fail}) {
        SCOPED_TRACE(static_cast<int>(trouble));
        FakeWallet wallet;
        // Declared before the server, which writes to it until it is destroyed.
        LogLines log;
        TestServer srv([&](Settings& s) {
            Rich(s);
            s.wallet_base_url = wallet.service().Url();
            s.wallet_api_key = kWalletKey;
            s.provider_timeout = 1s;
            s.payout_lease = 5s;
            s.log = log.Sink();
        });
        Player p = RichPlayer(srv, "device-1", 100);
        // The token check, then the deposit meet the trouble.
        wallet.service().Next({Trouble::None, trouble});
        Json r = srv.client().Call(
            p, "UserWithdraw", {{"token", "wallet-token-1"}, {"amount", "40"}, {"symbol", "BTC"}});
        EXPECT_EQ(r["success"], true) << r;
        // One trouble needs at most one retry, so the second round settles the payout at the
        // latest. The round after the loop must change nothing.
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(srv.SettlePayouts());
            srv.clock().Advance(10min);
        }
        ASSERT_TRUE(srv.SettlePayouts());
        Json rows = PayoutsOf(srv, p);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["status"], "paid");
        EXPECT_EQ(wallet.Booked(), 1);
        EXPECT_EQ(srv.client().Balance(p, "BTC"), 60);
        EXPECT_EQ(srv.LedgerSum(p.id, "BTC"), srv.StoredBalance(p.id, "BTC"));
        // Neither the game's key nor the player's token may appear in the log.
        EXPECT_EQ(log.FirstWith(kWalletKey), "");
        EXPECT_EQ(log.FirstWith("wallet-token-1"), "");
    }
}

// With the token gone, the new server can't send the deposit again and asks for it by reference.
// Lost was booked, so the 40 sats stay out and 60 remain; Fail was not, so the balance returns to
// 100.
TEST(WalletService, ADepositLeftOpenByARestartIsLookedUpByItsReference) {
    struct Case {
        const char* what;
        Trouble trouble;
        const char* status;
        int balance;  // of 100 after withdrawing 40
    };
    const Case cases[] = {
        {"booked, the answer lost: paid", Trouble::Lost, "paid", 60},
        {"never booked (503): refunded once", Trouble::Fail, "failed", 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWallet wallet;
        // Used for the first start and for the restart. Both runs point at the same fake, which
        // keeps its bookings in between.
        auto settings = [&](Settings& s) {
            Rich(s);
            s.wallet_base_url = wallet.service().Url();
            s.wallet_api_key = kWalletKey;
            s.provider_timeout = 1s;
            s.payout_lease = 5s;
        };
        TestServer srv(settings);
        Player p = RichPlayer(srv, "device-1", 100);
        wallet.service().Next({Trouble::None, c.trouble});
        Json r = srv.client().Call(
            p, "UserWithdraw", {{"token", "wallet-token-1"}, {"amount", "40"}, {"symbol", "BTC"}});
        EXPECT_EQ(r["success"], true) << r;
        // One attempt on record means the first try is over and has used up its trouble, so the
        // lookup after the restart gets a normal answer. The row exists already, as the withdrawal
        // was accepted above.
        ASSERT_TRUE(Eventually([&] { return PayoutsOf(srv, p)[0]["attempts"] == 1; }));
        // The token lived only in the stopped server's memory.
        srv.Restart(settings);
        // The first round settles by lookup; the second must find nothing left to do, or an
        // unbooked deposit could be refunded twice.
        for (int i = 0; i < 2; ++i) {
            srv.clock().Advance(2h);  // past the backoff and the old lease
            ASSERT_TRUE(srv.SettlePayouts());
        }
        Json rows = PayoutsOf(srv, p);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0]["status"], c.status);
        EXPECT_EQ(srv.client().Balance(p, "BTC"), c.balance);
        EXPECT_EQ(srv.LedgerSum(p.id, "BTC"), srv.StoredBalance(p.id, "BTC"));
        // The refund is expected once when the balance is back at 100, and not at all when the
        // wallet had booked the deposit.
        EXPECT_EQ(srv.Scalar("SELECT COUNT(*) FROM ledger WHERE reason = 'wallet withdraw refund'"),
                  c.balance == 100 ? 1 : 0);
        auto sent = wallet.service().Requests();
        ASSERT_FALSE(sent.empty());
        // Being the last request, the lookup shows that nothing was sent after it, in particular
        // no second deposit.
        const HttpRequest& lookup = sent.back();
        EXPECT_EQ(lookup.method, "GET");
        EXPECT_EQ(lookup.target, "/api/v1/deposits/" + rows[0]["reference"].get<std::string>());
        EXPECT_EQ(HeaderOf(lookup, "Authorization"), "") << "no token after the restart";
        EXPECT_EQ(wallet.Booked(), c.balance == 60 ? 1 : 0);
    }
}

// The server trades the code for a token and then asks for the user, so a login makes two
// requests. A failure in the exchange must reach the client as 409 with a reason, and the secrets
// must stay out of the log either way.
TEST(ZebedeeLogin, TheCodeIsExchangedWithTheSecretAndAFailureIsTheService) {
    struct Case {
        const char* what;
        std::vector<Trouble> troubles;
        std::string code;
        std::string refusal;  // empty: linked
    };
    // The slow case needs two troubles, one for the token request and one for the user request. In
    // the failing cases the first request already ends the login, so one is enough.
    const Case cases[] = {
        {"linked", {}, "good-code", ""},
        {"slow, inside the timeout", {Trouble::Slow, Trouble::Slow}, "good-code", ""},
        {"an expired code: the service's own reason", {}, "old-code", "the code has expired"},
        {"the service failing", {Trouble::Fail}, "good-code", "the login was refused"},
        {"the answer lost", {Trouble::Lost}, "good-code", "no answer from http://127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeZebedee zbd;
        LogLines log;
        TestServer srv([&](Settings& s) {
            s.zbd_base_url = zbd.service().Url();
            s.zbd_client_secret = kClientSecret;
            s.payout_api_key = kZbdKey;
            s.provider_timeout = 1s;
            s.payout_lease = 5s;
            s.log = log.Sink();
        });
        Player p = srv.client().Login("device-1");
        zbd.service().Next(c.troubles);
        Json args{{"client_id", "hoserush-dev"},
                  {"code_verifier", "verifier-ab12"},
                  {"grant_type", "authorization_code"},
                  {"redirect_uri", "hoserush://zbd"},
                  {"code", c.code}};
        // CallRaw gives the HTTP status and the whole body, which are needed to tell a refusal
        // from a linked account.
        Reply r = srv.client().CallRaw(p, "getUserData", Json{{"args", args}}.dump());
        if (c.refusal.empty()) {
            ASSERT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(r.json["result"]["data"]["gamertag"], "firefan") << r.body;
            EXPECT_EQ(r.json["result"]["data"]["email"], "fan@example.com") << r.body;
        } else {
            EXPECT_EQ(r.status, 409) << r.body;
            EXPECT_NE(r.json.value("message", "").find(c.refusal), std::string::npos) << r.body;
        }
        // Checked for each case, since an error path is where a request's contents could slip into
        // a log line.
        for (const char* secret : {kClientSecret, "verifier-ab12", kZbdKey})
            EXPECT_EQ(log.FirstWith(secret), "");
    }
}

// Three things must throw instead of coming back as a response: a redirect, a body over the limit
// and a header value with a line break. The same client must still work afterwards.
TEST(HttpClient, WhatIsNoAnswer) {
    FakeService service([](const HttpRequest& r) {
        if (r.target == "/moved") {
            HttpResponse moved;
            moved.status = 302;
            // Points away from the fake, so a 302 handed back as an ordinary answer would fail the
            // test.
            moved.headers.emplace_back("Location", "http://127.0.0.1:1/elsewhere");
            return moved;
        }
        // 300 KiB of text against the client's limit of 256 KiB. A body cut off at the limit must
        // not pass for a whole one.
        if (r.target == "/big") return JsonAnswer(200, std::string(300 * 1024, 'x'));
        return JsonAnswer(200, {{"ok", true}});
    });
    // The third value is the size limit for a response body that "/big" goes beyond.
    HttpClient client(HttpClientOptions{1s, 1s, 256 * 1024, ""});
    const std::pair<const char*, std::vector<std::pair<std::string, std::string>>> refused[] = {
        {"moved", {}},
        {"big", {}},
        {"small", {{"Authorization", "Bearer t\r\nX-Evil: 1"}}},
    };
    for (const auto& [path, headers] : refused) {
        SCOPED_TRACE(path);
        // "small" stands for the bare URL, which otherwise answers 200, so in that case only the
        // header can be the cause of the throw.
        EXPECT_THROW(client.Send("GET", service.Url() + (std::string(path) == "small" ? "" : path),
                                 headers, "", ""),
                     HttpClientError);
    }
    // Two requests arrived, "/moved" and "/big". The third was stopped before sending: its line
    // break would have ended the header and begun a second one, X-Evil.
    EXPECT_EQ(service.Requests().size(), 2u) << "a header with a line break is never sent";
    HttpResponse ok =
        client.Send("POST", service.Url() + "echo", {{"X-Api-Key", "k"}}, "{}", "application/json");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(Json::parse(ok.body)["ok"], true);
    // The header was set as "Content-Type" and is found in lower case, so the lookup ignores case.
    EXPECT_EQ(ok.Header("content-type"), "application/json");
}

TEST(HttpClient, NoAnswerFromThePeer) {
    HttpClient client(HttpClientOptions{1s, 1s, 1024, ""});
    // The closing true makes this fake serve TLS with a certificate of its own, which the client
    // has no reason to accept.
    FakeHttp self_signed(
        [](FakeHttp&, const FakeRequest&, FakeResponse& res) {
            res.SetContent(R"({"success":true})", "application/json");
        },
        true);
    // Drops the first connection and answers the ones after it with the given body.
    DroppingServer dropping(1, DroppingServer::How::Close, R"({"success":true})");
    FakeService plain([](const HttpRequest&) { return JsonAnswer(200, {{"ok", true}}); });
    std::string tls_on_plain = plain.Url();
    // Swaps the leading "http" for "https" and keeps the port, so the client starts a TLS
    // handshake with a server that speaks plain HTTP.
    tls_on_plain.replace(0, 4, "https");
    struct Case {
        const char* what;
        std::string url;
        const char* why;  // in the error text
    };
    const Case cases[] = {
        {"nobody listening", "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/", "no answer"},
        {"a certificate nobody vouches for",
         "https://127.0.0.1:" + std::to_string(self_signed.port()) + "/", "certificate"},
        {"https to a plain port", tls_on_plain, "no answer"},
        {"closed after reading the request", dropping.Url("/"), "no answer"},
        {"a scheme other than http", "ftp://127.0.0.1/", "not an http"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            // A return from Send is the failure here. ADD_FAILURE records it without leaving the
            // test, so the remaining cases still run.
            client.Send("POST", c.url, {}, "{}", "application/json");
            ADD_FAILURE() << "answered";
        } catch (const HttpClientError& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
    // This is the second connection to the dropping server. Had the client quietly retried in the
    // loop above, the retry would have been answered and that case would have failed; a POST must
    // not be repeated behind the caller's back.
    EXPECT_EQ(client.Send("POST", dropping.Url("/"), {}, "{}", "application/json").status, 200)
        << "the next connection is answered";
}

// An error text may be logged, so of the URL it keeps scheme, host and port. The password, the
// path with its payout reference and the query must be gone.
TEST(HttpClient, AnErrorNamesTheOriginOnly) {
    HttpClient client(HttpClientOptions{1s, 1s, 1024, ""});
    try {
        client.Send("GET", "http://user:pw@127.0.0.1:1/deposits/payout-9?key=secret", {}, "", "");
        FAIL() << "no answer expected";
    } catch (const HttpClientError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("http://127.0.0.1:1"), std::string::npos) << what;
        for (const char* hidden : {"pw", "secret", "payout-9"})
            EXPECT_EQ(what.find(hidden), std::string::npos) << what;
    }
}

// Plain http is accepted for a loopback host and refused for others, because the requests carry
// keys. Each base is tried on each of the three services.
TEST(ProviderSettings, ARealServiceIsReachedOverHttpsOrOnThisMachine) {
    // The host has to match as a whole: "127.0.0.1.example.com" begins like loopback but is a name
    // that may lead anywhere, so a check of the prefix alone would let it through.
    const std::pair<const char*, bool> bases[] = {
        {"https://api.zebedee.io/", true},
        {"https://api.zebedee.io", true},
        {"http://127.0.0.1:9000/", true},
        {"http://localhost/", true},
        {"http://[::1]:9000/", true},
        {"http://api.zebedee.io/", false},
        {"http://127.0.0.1.example.com/", false},
        {"http://localhost.example.com/", false},
        {"ftp://api.zebedee.io/", false},
    };
    using Field = std::string Settings::*;
    // Pointers to members let one loop write each base into a different setting.
    const std::pair<const char*, Field> services[] = {
        {"payout", &Settings::payout_base_url},
        {"ZEBEDEE", &Settings::zbd_base_url},
        {"wallet", &Settings::wallet_base_url},
    };
    for (const auto& [service, field] : services) {
        for (const auto& [base, ok] : bases) {
            SCOPED_TRACE(std::string(service) + " " + base);
            TempDir dir;
            Settings s;
            s.db_path = (dir.path() / "x.db").string();
            // All three keys are set in each case, so a missing key can't be the reason for a
            // refusal.
            s.payout_api_key = kZbdKey;
            s.zbd_client_secret = kClientSecret;
            s.wallet_api_key = kWalletKey;
            s.*field = base;
            if (ok) {
                // The check belongs to the constructor, so building the server is enough and no
                // request has to be made.
                EXPECT_NO_THROW(Server{s});
            } else {
                try {
                    Server refused(s);
                    ADD_FAILURE() << "started";
                } catch (const std::runtime_error& e) {
                    // The text must speak of https; a start that failed for some other reason,
                    // such as the database, would not pass.
                    EXPECT_NE(std::string(e.what()).find("https"), std::string::npos) << e.what();
                }
            }
        }
    }
}

// The key is the first line of the file without its line ending. A file that is missing or empty
// stops the start, as does giving the same secret both by value and by file.
TEST(ProviderSettings, ASecretComesFromTheFileNamedBySetting) {
    TempDir dir;
    const std::string file = (dir.path() / "zbd-key").string();
    // The "\r\n" and the second line check that neither becomes part of the key. The stream is a
    // temporary, closed at the end of the statement, so the text is on disk before the file is
    // read.
    std::ofstream(file) << "key-from-file\r\nsecond line\n";
    const std::string empty = (dir.path() / "empty").string();
    // Braces make this a temporary that creates the empty file. With parentheses it would declare
    // a new variable named empty.
    std::ofstream{empty};
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool ok;
    };
    const Case cases[] = {
        {"by file", {"--payout-api-key-file", file}, true},
        {"a missing file", {"--payout-api-key-file", file + ".gone"}, false},
        {"an empty file", {"--wallet-api-key-file", empty}, false},
        {"by value and by file",
         {"--payout-api-key", "other", "--payout-api-key-file", file},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"hoserush-server", "--db", "x.db"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto parsed = hoserush::server::ParseCommandLine(args);
        // A set exit code means that the command line ends the program; it must be absent just for
        // the case that parses.
        EXPECT_EQ(parsed.exit_code.has_value(), !c.ok) << parsed.output;
        if (c.ok) {
            EXPECT_EQ(parsed.settings.payout_api_key, "key-from-file");
        }
        // Checked for the refused cases too, where the message could otherwise quote what it had
        // read.
        EXPECT_EQ(parsed.output.find("key-from-file"), std::string::npos) << parsed.output;
    }
    // The same for the other two secrets.
    auto parsed = hoserush::server::ParseCommandLine({"hoserush-server", "--db", "x.db",
                                                      "--zbd-client-secret-file", file,
                                                      "--wallet-api-key-file", file});
    EXPECT_EQ(parsed.settings.zbd_client_secret, "key-from-file");
    EXPECT_EQ(parsed.settings.wallet_api_key, "key-from-file");
}

}  // namespace
}  // namespace hrtest
