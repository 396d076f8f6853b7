// The wallet screen of the shipped game scene, headless, against the real server over loopback
// HTTP: the wallet app road with the app "installed" and "missing" (the desktop's Android
// bridge), and the web road through the server's wallet stand-in: a connect followed by the
// test as a browser would, valid and invalid amounts, a refusal, a backend that does not answer,
// and a transfer the wallet refuses after the withdrawal was taken, refunded by the server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "app/desktop_android_bridge.hpp"
#include "backend/backend_client.hpp"
#include "backend/backend_game_controller.hpp"
#include "backend/wallet_withdraw.hpp"
#include "platform/app_settings.hpp"
#include "platform/curl_transport.hpp"
#include "platform/deep_links.hpp"
#include "platform/device_id.hpp"
#include "platform/platform.hpp"
#include "platform/url_opener.hpp"
#include "scenes/game_setup.hpp"
#include "server/tests/support.hpp"
#include "support/settle.hpp"
#include "support/fake_http.hpp"
#include "support/http_test_client.hpp"
#include "wallet/mithdraw.hpp"
#include "wallet/wallet_links.hpp"
#include "wallet/wallet_service.hpp"
#include "wallet/zelnar_wallet_manager.hpp"

using namespace hr;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

const std::string kScreen = "Zelnar Wallet/Screen";
const std::string kForm = kScreen + "/Withdraw Panel";
const std::string kCard = kForm + "/Card";
const std::string kAppWithdraw = kCard + "/App Withdraw Rim/App Withdraw";
const std::string kWebWithdraw = kCard + "/Web Withdraw";
const std::string kConnection = kCard + "/Connection Panel";
const std::string kInstall = kScreen + "/Install Panel";
const std::string kMessage = kScreen + "/Message Panel";

void Rich(hrtest::Settings& s) {
    s.economy.balance_rules["Test Sats"] = {"BTC", 1000, 0, 0};
}

// The browser's part of a connect: it loads the wallet's page, posts the form and hands the
// address the wallet sends it back to the game.
struct Browser {
    // The app:// address the login at `url` ends on, or empty.
    static std::string Connect(const std::string& url, const std::string& email) {
        auto scheme = url.find("://");
        auto slash = url.find('/', scheme + 3);
        hrtest::HttpTestClient http(url.substr(0, slash));
        std::string target = url.substr(slash);
        auto page = http.Get(target);
        if (!page) return {};
        if (page->status == 302) return page->Header("Location");
        EXPECT_EQ(page->status, 200) << page->body;
        auto sent =
            http.Post(target, "email=" + PercentEncode(email), "application/x-www-form-urlencoded");
        if (!sent || sent->status != 302) return {};
        return sent->Header("Location");
    }
};

class WalletScreen : public ::testing::Test {
protected:
    hrtest::TestServer server{Rich};
    hrtest::TempDir dir;
    LogCapture log;
    std::unique_ptr<Engine> engine;
    HttpClient* http = nullptr;
    RecordingUrlOpener* opener = nullptr;
    hrtest::Player player;

    void TearDown() override {
        AndroidBridge::Install(std::make_unique<RecordingAndroidBridge>());
        engine.reset();
    }

    // The game scene with the wallet screen open, for a player with `sats` on the server. The
    // backend is `backend` (the test server unless told), the wallet key the stand-in's.
    void Open(bool walletAppInstalled, int sats = 100, hrtest::TestServer* backend = nullptr,
              Json settings = Json::object(), std::function<void(Engine&)> beforeScene = {}) {
        backend = backend ? backend : &server;
        fs::path data = dir.path() / "data";
        player = backend->client().Login(LoadOrCreateDeviceId(data));
        if (sats > 0) {
            Json credit = backend->client().Call(
                player, "UpdateBalance",
                {{"amount", sats}, {"type", "Test Sats"}, {"symbol", "BTC"}});
            ASSERT_EQ(credit["success"], true) << credit;
        }
        EngineOptions o;
        o.assetsDir = HOSERUSH_TEST_ASSETS;
        o.dataDir = data;
        engine = std::make_unique<Engine>(o);
        SetUpGame(*engine);
        if (!settings.empty()) engine->AddSystem(std::make_unique<AppSettings>(settings));
        http = &HttpClient::Install(*engine, std::make_unique<CurlTransport>());
        BackendClient::Install(*engine, *http,
                               "http://127.0.0.1:" + std::to_string(backend->port()));
        WalletService::Of(*engine).SetApiKey(server.server().EffectiveSettings().wallet_api_key);
        auto recorder = std::make_unique<RecordingUrlOpener>();
        opener = recorder.get();
        engine->SetUrlOpener(std::move(recorder));
        std::vector<std::string> installed;
        if (walletAppInstalled) installed.push_back(kWalletPackage);
        AndroidBridge::Install(std::make_unique<DesktopAndroidBridge>(*engine, installed));
        // The sats balance the last run fetched, which the login takes as the player's sats.
        engine->prefs().SetFloat("BTC", float(sats));
        if (beforeScene) beforeScene(*engine);
        ASSERT_TRUE(engine->LoadSceneNow(1));
        ASSERT_TRUE(Settle());
        Press("UI/Menu/Wallet Button");
        ASSERT_TRUE(Shown(kForm));
    }

    void Frames(int n) {
        for (int i = 0; i < n; ++i) engine->Step(1.0 / 60);
    }
    // Frames until nothing is in flight for a few frames running; the wall-clock bound only
    // turns a hang into a failure.
    bool Settle() { return hrtest::SettleHttp(*engine, *http); }
    GameObject& At(const std::string& path) {
        GameObject* o = engine->Find(path);
        if (!o) ADD_FAILURE() << "no object at " << path;
        return *o;
    }
    bool Shown(const std::string& path) {
        GameObject* o = engine->Find(path);
        return o && o->activeInHierarchy();
    }
    std::string TextOf(const std::string& path) { return At(path).GetComponent<Text>()->text; }
    void Press(const std::string& path) {
        Button* b = At(path).GetComponent<Button>();
        ASSERT_NE(b, nullptr) << path;
        ASSERT_TRUE(b->interactable) << path;
        b->Click();
        Frames(1);
    }
    void Type(const std::string& amount, const std::string& currency) {
        At(kCard + "/Amount").GetComponent<InputField>()->SetText(amount);
        Dropdown* d = At(kCard + "/Currency").GetComponent<Dropdown>();
        auto it = std::find(d->options.begin(), d->options.end(), currency);
        ASSERT_NE(it, d->options.end()) << currency;
        d->SetValue(int(it - d->options.begin()));
    }
    std::string WalletKey() { return server.server().EffectiveSettings().wallet_api_key; }
    // Presses CONNECT WALLET and plays the browser; the wallet token the connect brought.
    std::string Connect(const std::string& email) {
        size_t before = opener->opened.size();
        Press(kConnection + "/Connect");
        EXPECT_EQ(opener->opened.size(), before + 1);
        if (opener->opened.size() != before + 1) return {};
        std::string back = Browser::Connect(opener->opened.back(), email);
        EXPECT_FALSE(back.empty());
        DeepLinks::Of(*engine).Deliver(back);
        Frames(1);
        auto json = ConnectResultOf(back, "hoserush");
        Json result = Json::parse(json.value_or("null"), nullptr, false);
        return result.is_object() && result["data"].is_object()
                   ? result["data"]["token"].get<std::string>()
                   : std::string();
    }
    void ExpectMessage(const std::string& header, const std::string& body) {
        EXPECT_TRUE(Shown(kMessage));
        EXPECT_EQ(TextOf(kMessage + "/Card/Header"), header);
        EXPECT_EQ(TextOf(kMessage + "/Card/Body"), body);
    }
    int Sent(const std::string& function) {
        return log.Count("http: POST /v1/functions/" + function + " ");
    }
};

TEST_F(WalletScreen, TheWalletAppRoadHandsTheAmountOverOrAsksForTheApp) {
    for (bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "the wallet app installed" : "the wallet app missing");
        Open(installed);
        for (const auto& line : log.Lines())
            EXPECT_FALSE(line.level == LogLevel::Error &&
                         line.text.find("Zelnar Wallet") != std::string::npos)
                << "the screen's data: " << line.text;
        log.Clear();
        Type("2500", "SAT");
        Press(kAppWithdraw);
        EXPECT_TRUE(
            log.Contains(std::string("Package response: ") + (installed ? "True" : "False")));
        if (installed) {
            ASSERT_EQ(opener->opened.size(), 1u);
            EXPECT_EQ(opener->opened[0],
                      "android-app://com.mavrelsoft.zelnarwallet/withdraw?amount=2500&symbol=SAT"
                      "&clientId=led");
            EXPECT_TRUE(Shown(kForm));
            EXPECT_FALSE(Shown(kInstall));
        } else {
            EXPECT_TRUE(opener->opened.empty()) << "no intent goes out without the app";
            EXPECT_TRUE(Shown(kInstall));
            EXPECT_FALSE(Shown(kForm));
            Press(kInstall + "/Card/Get App Rim/Get App");
            ASSERT_EQ(opener->opened.size(), 1u);
            EXPECT_EQ(opener->opened[0],
                      "https://play.google.com/store/apps/details?id=com.quilvex.crypto.wallet");
            Press(kInstall + "/Card/Back");
            EXPECT_TRUE(Shown(kForm));
            EXPECT_FALSE(Shown(kInstall));
        }
        EXPECT_EQ(Sent("UserWithdraw"), 0) << "this road moves no money in the game";
        TearDown();
    }
}

TEST_F(WalletScreen, TheSatsDiagnosticOnlyWritesTheLog) {
    Open(true);
    // The stock options are the web road's "SAT" and "ZLR"; the diagnostic answers to "SATS".
    At(kCard + "/Currency").GetComponent<Dropdown>()->options = {"SATS", "ZLR"};
    struct Case {
        const char* amount;
        const char* currency;
        LogLevel level;
        const char* line;
    } cases[] = {
        {"42", "SATS", LogLevel::Info, "Input is an integer: 42"},
        {"1.5", "SATS", LogLevel::Error, "Input is a decimal: 1.5"},
        {"led", "SATS", LogLevel::Error, "Invalid input"},
        {"1.5", "ZLR", LogLevel::Info, nullptr},
        {"", "SATS", LogLevel::Info, nullptr},
    };
    std::string previous = "SATS";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.amount) + " " + c.currency);
        log.Clear();
        opener->opened.clear();
        Type(c.amount, c.currency);
        EXPECT_EQ(log.Contains(std::string("Selected: ") + c.currency), previous != c.currency)
            << "a change of currency is logged";
        previous = c.currency;
        Press(kAppWithdraw);
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.level, c.line));
        } else {
            EXPECT_FALSE(log.Contains("Input is"));
            EXPECT_FALSE(log.Contains("Invalid input"));
        }
        ASSERT_EQ(opener->opened.size(), 1u) << "the hand-off goes on whatever the text";
        EXPECT_NE(opener->opened[0].find(std::string("amount=") + PercentEncode(c.amount) + "&"),
                  std::string::npos);
    }
}

TEST_F(WalletScreen, ThePanelsWearTheWalletSettingsFromTheNextFrame) {
    Open(false);
    auto* settings = At("Zelnar Wallet").GetComponent<ZelnarWalletManager>();
    Color teal{0.1f, 0.6f, 0.6f, 1};
    settings->BGColor = teal;
    settings->ButtonTextColor = Color{0.2f, 0.2f, 0.2f, 1};
    Frames(1);
    EXPECT_EQ(At(kCard).GetComponent<Image>()->color.g, teal.g);
    EXPECT_EQ(At(kAppWithdraw + "/Label").GetComponent<Text>()->color.r, 0.2f);
    Type("5", "SAT");
    Press(kAppWithdraw);
    ASSERT_TRUE(Shown(kInstall));
    EXPECT_EQ(At(kInstall + "/Card").GetComponent<Image>()->color.g, teal.g)
        << "the install panel wears the same settings";
}

TEST_F(WalletScreen, AConnectShowsTheAccountAndAWrongKeyShowsTheWalletsMessage) {
    Open(false);
    ASSERT_TRUE(Shown(kConnection));
    std::string token = Connect("hose@example.com");
    ASSERT_FALSE(token.empty());
    EXPECT_FALSE(Shown(kConnection));
    EXPECT_TRUE(Shown(kForm));
    EXPECT_EQ(TextOf(kCard + "/Email"), "hose@example.com");
    EXPECT_EQ(opener->opened[0], "http://127.0.0.1:" + std::to_string(server.port()) +
                                     "/dev/wallet/login?apiKey=" + WalletKey() +
                                     "&redirectUrl=app://hoserush/connect");
    for (const auto& line : log.Lines()) {
        EXPECT_EQ(line.text.find(WalletKey()), std::string::npos) << line.text;
        EXPECT_EQ(line.text.find(token), std::string::npos) << line.text;
    }
    TearDown();

    Open(false);
    At("Zelnar Wallet").GetComponent<ZelnarWalletManager>()->ClientId = "not-the-key";
    Frames(1);
    EXPECT_TRUE(Connect("hose@example.com").empty());
    ExpectMessage("Connection Failed", "This app is not known to the wallet.");
    EXPECT_FALSE(Shown(kForm));
    Press(kMessage + "/Card/OK");
    EXPECT_TRUE(Shown(kConnection)) << "still not connected";
}

TEST_F(WalletScreen, AGameStartedByTheReturnConnectsOnceARun) {
    std::string back = Browser::Connect(
        WalletLoginAddress("http://127.0.0.1:" + std::to_string(server.port()) + "/dev/wallet",
                           WalletKey(), "hoserush"),
        "cold@example.com");
    ASSERT_FALSE(back.empty());
    // The launch address is set before the game scene, as a start by the link leaves it.
    auto launch = [&](Engine& e) { DeepLinks::Of(e).SetLaunchAddress(back); };
    Open(false, 100, nullptr, Json::object(), launch);
    EXPECT_FALSE(Shown(kConnection));
    EXPECT_EQ(TextOf(kCard + "/Email"), "cold@example.com");
    // A reload of the game scene ends the connection; the same launch address does not bring
    // it back.
    ASSERT_TRUE(engine->LoadSceneNow(1));
    ASSERT_TRUE(Settle());
    Press("UI/Menu/Wallet Button");
    EXPECT_TRUE(Shown(kConnection));
    EXPECT_EQ(TextOf(kCard + "/Email"), "");
}

TEST_F(WalletScreen, AWithdrawalGoesToTheWalletAndTheBalanceIsFetchedAgain) {
    Open(false, 100);
    std::string token = Connect("hose@example.com");
    ASSERT_FALSE(token.empty());
    Type("20", "SAT");
    // While the answer travels the control is locked and says so: looked at before any frame,
    // since a fast answer is handled in the very next one.
    Button* withdraw = At(kWebWithdraw).GetComponent<Button>();
    ASSERT_TRUE(withdraw->interactable);
    withdraw->Click();
    EXPECT_FALSE(withdraw->interactable);
    EXPECT_TRUE(Shown(kWebWithdraw + "/Loading"));
    EXPECT_FALSE(Shown(kWebWithdraw + "/Label"));
    ASSERT_TRUE(Settle());
    ExpectMessage("Transaction Status", "Sending 20 sats to your wallet.");
    EXPECT_EQ(Sent("UserWithdraw"), 1);
    EXPECT_TRUE(At(kWebWithdraw).GetComponent<Button>()->interactable);
    EXPECT_FALSE(Shown(kWebWithdraw + "/Loading"));
    EXPECT_TRUE(Shown(kWebWithdraw + "/Label"));
    EXPECT_EQ(engine->prefs().GetFloat("BTC", 0), 80) << "the sats balance is fetched again";
    // The wallet stand-in holds the 20 sats.
    ASSERT_TRUE(server.SettlePayouts());
    auto balance = server.client().Send("GET", "/dev/wallet/api/v1/balance?symbol=BTC", "", token,
                                        "application/json", {{"X-Api-Key", WalletKey()}});
    EXPECT_EQ(balance.json["data"]["balance"], 20) << balance.body;
    for (const auto& line : log.Lines())
        EXPECT_EQ(line.text.find(token), std::string::npos) << line.text;
}

TEST_F(WalletScreen, AnAmountThatFailsTheCheckIsNotSentAndItsLineGoes) {
    Open(false, 100);
    ASSERT_FALSE(Connect("hose@example.com").empty());
    struct Case {
        const char* amount;
        const char* currency;
        const char* error;
    } cases[] = {
        {"0.5", "SAT", "Invalid Input"},
        {".5", "SAT", "Invalid Input"},  // a fraction of a sat, refused before it is sent
        {"1.5", "SAT", "Invalid Input"},
        {"led", "SAT", "Invalid Input"},
        {"", "SAT", "Invalid Input"},
        {"-3", "SAT", "Invalid Input"},
        {"101", "SAT", "Insuffiecient Balance"},
        // The token limit is the scene's zelnarAmount (0 here), not the fetched balance.
        {"1", "ZLR", "Insuffiecient Balance"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        Type(c.amount, c.currency);
        Press(kWebWithdraw);
        ASSERT_TRUE(Shown(kCard + "/Error"));
        EXPECT_EQ(TextOf(kCard + "/Error"), c.error);
        Frames(95);  // past 1.5 s of game time
        EXPECT_FALSE(Shown(kCard + "/Error"));
    }
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Sent("UserWithdraw"), 0);
    EXPECT_FALSE(Shown(kMessage));
    // The whole balance passes.
    Type("100", "SAT");
    Press(kWebWithdraw);
    ASSERT_TRUE(Settle());
    ExpectMessage("Transaction Status", "Sending 100 sats to your wallet.");
}

TEST_F(WalletScreen, TheServersRefusalIsShownWithoutABalanceFetch) {
    Open(false, 300);
    ASSERT_FALSE(Connect("hose@example.com").empty());
    // Within the balance, which the game checks; past the day's allowance, which the server does.
    Type("250", "SAT");
    int fetches = Sent("GetBalance");
    Press(kWebWithdraw);
    ASSERT_TRUE(Settle());
    ExpectMessage("Transaction Status", "Only 200 of today's 200 sats are left to withdraw.");
    EXPECT_TRUE(At(kWebWithdraw).GetComponent<Button>()->interactable);
    EXPECT_EQ(Sent("GetBalance"), fetches);
    EXPECT_EQ(server.client().Balance(player, "BTC"), 300);
}

TEST_F(WalletScreen, ABackendThatDoesNotAnswerShowsTheErrorAndUnlocks) {
    Open(false, 100);
    ASSERT_FALSE(Connect("hose@example.com").empty());
    server.Shutdown();
    Type("20", "SAT");
    Press(kWebWithdraw);
    ASSERT_TRUE(Settle());
    ExpectMessage("Error", "Something went wrong. Please try again later...");
    EXPECT_TRUE(At(kWebWithdraw).GetComponent<Button>()->interactable);
    EXPECT_FALSE(Shown(kWebWithdraw + "/Loading"));
}

TEST_F(WalletScreen, TheLauncherGetsItsArgumentsInOrder) {
    Open(false);
    auto phone = std::make_unique<RecordingAndroidBridge>();
    RecordingAndroidBridge* recorded = phone.get();
    AndroidBridge::Install(std::move(phone));
    auto* web = At(kScreen).GetComponent<mithdraw>();
    web->LaunchWalletApp("25", "BTC", "the-key");
    ASSERT_EQ(recorded->staticCalls.size(), 1u);
    const auto& call = recorded->staticCalls[0];
    EXPECT_EQ(call.className, "com.mavrelsoft.dialog.withdraw.WithdrawLauncherActivityLame");
    EXPECT_EQ(call.method, "Call");
    EXPECT_EQ(call.args,
              (std::vector<std::string>{"25", "BTC", "the-key", "dev.zelnar.wallet.sandbox"}));
}

// Passes the game server's calls on to the wallet service; while `cut`, a deposit gets no
// further than here (503), as a connection lost on the way.
class WalletRoute {
public:
    explicit WalletRoute(int walletPort) : wallet_("127.0.0.1", walletPort) {}
    int port() const { return http_.port(); }
    std::atomic<bool> cut{false};
    std::atomic<int> deposits{0};

private:
    void Pass(const hrtest::FakeRequest& req, hrtest::FakeResponse& res) {
        hrtest::Headers headers;
        for (const char* h : {"X-Api-Key", "Authorization"})
            if (req.HasHeader(h)) headers.emplace(h, req.Header(h));
        std::lock_guard lock(mutex_);
        if (req.method == "POST" && req.path.ends_with("/deposits")) {
            ++deposits;
            if (cut) {
                res.status = 503;
                return;
            }
        }
        hrtest::HttpResult r = req.method == "GET" ? wallet_.Get(req.target, headers)
                                                   : wallet_.Post(req.target, headers, req.body,
                                                                  req.Header("Content-Type"));
        if (!r) {
            res.status = 502;
            return;
        }
        res.status = r->status;
        res.SetContent(r->body, "application/json");
    }

    std::mutex mutex_;
    hrtest::HttpTestClient wallet_;
    // Last: it stops serving before the client it passes calls to goes.
    hrtest::FakeHttp http_{[this](hrtest::FakeHttp&, const hrtest::FakeRequest& req,
                                  hrtest::FakeResponse& res) { Pass(req, res); }};
};

TEST_F(WalletScreen, ATransferTheWalletRefusesIsRefundedByTheServer) {
    // `server` plays the wallet service; the game's own backend reaches it through the route.
    WalletRoute route(server.port());
    hrtest::TestServer backend([&](hrtest::Settings& s) {
        Rich(s);
        s.wallet_base_url = "http://127.0.0.1:" + std::to_string(route.port()) + "/dev/wallet/";
        s.wallet_api_key = WalletKey();
    });
    Open(false, 100, &backend,
         Json{{"wallet",
               {{"url", "http://127.0.0.1:" + std::to_string(server.port()) + "/dev/wallet"}}}});
    ASSERT_FALSE(Connect("hose@example.com").empty());
    route.cut = true;
    Type("30", "SAT");
    Press(kWebWithdraw);
    ASSERT_TRUE(Settle());
    ExpectMessage("Transaction Status", "Sending 30 sats to your wallet.");
    EXPECT_EQ(engine->prefs().GetFloat("BTC", 0), 70);
    // The failed try is on record before the clocks move, or its retry would be due only after
    // the new time.
    ASSERT_TRUE(hrtest::Eventually(
        [&] { return backend.Scalar("SELECT COUNT(*) FROM payouts WHERE attempts >= 1") == 1; }));
    EXPECT_GE(route.deposits, 1);
    // By the next try the wallet token has run out, and the wallet refuses the deposit.
    server.clock().Advance(std::chrono::hours(24 * 31));
    route.cut = false;
    backend.clock().Advance(2h);
    ASSERT_TRUE(backend.SettlePayouts());
    EXPECT_EQ(backend.Scalar("SELECT COUNT(*) FROM payouts WHERE status = 'failed'"), 1);
    EXPECT_EQ(backend.Scalar("SELECT COUNT(*) FROM ledger WHERE reason = 'wallet withdraw refund'"),
              1);
    EXPECT_EQ(backend.client().Balance(player, "BTC"), 100);
    // The game's next fetch shows the sats back.
    WalletWithdraw::Instance->GetBalance("BTC");
    ASSERT_TRUE(Settle());
    EXPECT_EQ(engine->prefs().GetFloat("BTC", 0), 100);
}

}  // namespace
