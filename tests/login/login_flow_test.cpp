// The ZEBEDEE login end to end: the shipped game scene over loopback HTTP against the real
// server and its development identity provider. The test plays the browser: it follows the
// authorize address the game opened, signs in on the provider's page and hands the address the
// provider sends back to the game as the deep link.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/headless_browser.hpp"
#include "backend/account_recovery.hpp"
#include "backend/backend_client.hpp"
#include "backend/backend_game_controller.hpp"
#include "backend/cloud_database_controller.hpp"
#include "platform/curl_transport.hpp"
#include "platform/deep_links.hpp"
#include "platform/device_id.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/platform.hpp"
#include "platform/ui.hpp"
#include "platform/url_opener.hpp"
#include "scenes/game_setup.hpp"
#include "server/tests/support.hpp"
#include "support/settle.hpp"
#include "support/http_test_client.hpp"
#include "wallet/zbd_login_controller.hpp"

using namespace hr;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The shipped game on a headless engine, its backend the test server over HTTP.
class Game {
public:
    // Everything the scene uses while it loads has to be in place first: the transport, the
    // backend address, the launch link the login controller takes when it is made, and the
    // subscription that collects notes. Once the constructor returns, the requests of the start
    // have settled, so a login carried by a launch link is already decided.
    Game(hrtest::TestServer& server, const fs::path& data, const std::string& launch = "") {
        base = "http://127.0.0.1:" + std::to_string(server.port());
        EngineOptions o;
        o.assetsDir = HOSERUSH_TEST_ASSETS;
        o.dataDir = data;
        engine = std::make_unique<Engine>(o);
        SetUpGame(*engine);
        // The engine takes ownership of the opener, and this class keeps a bare pointer to read
        // the opened addresses. The pointer must not be used once a test installs another opener.
        auto recording = std::make_unique<RecordingUrlOpener>();
        opener = recording.get();
        engine->SetUrlOpener(std::move(recording));
        http = &HttpClient::Install(*engine, std::make_unique<CurlTransport>());
        BackendClient::Install(*engine, *http, base);
        if (!launch.empty()) DeepLinks::Of(*engine).SetLaunchAddress(launch);
        notes_ =
            engine->notable().Subscribe([this](const std::string& kind, const std::string& detail) {
                // Only these kinds are kept, so tests can compare the whole list, order included,
                // without other events getting in.
                if (kind == "zebedee login" || kind == "realtime record" || kind == "withdraw" ||
                    kind == "timed wait" || kind == "take over")
                    notes.push_back(kind + ": " + detail);
            });
        // EXPECT rather than ASSERT, because a fatal GoogleTest assertion returns from its
        // function, which a constructor does not allow.
        EXPECT_TRUE(engine->LoadSceneNow(1));
        EXPECT_TRUE(Settle());
        // Where the shipped scene shows the account.
        emailText = TextAt("ZBD Login/Canvas/Account/Email");
        tagText = TextAt("ZBD Login/Canvas/Account/Gamer Tag");
    }
    // A missing object fails the test here, while an object without a Text gives null without a
    // failure, so a caller that needs the text checks the pointer.
    Text* TextAt(const std::string& path) {
        GameObject* o = engine->Find(path);
        EXPECT_NE(o, nullptr) << path;
        return o ? o->GetComponent<Text>() : nullptr;
    }
    // The subscription is released while the engine it was made on still exists, and the engine
    // goes before the members its callback writes to.
    ~Game() {
        notes_.Reset();
        engine.reset();
    }
    bool Settle() { return hrtest::SettleHttp(*engine, *http); }
    ZBDLoginController& login() { return *ZBDLoginController::instance.Get(); }

    std::string base;
    std::unique_ptr<Engine> engine;
    HttpClient* http = nullptr;
    RecordingUrlOpener* opener = nullptr;
    Text* emailText = nullptr;
    Text* tagText = nullptr;
    std::vector<std::string> notes;

private:
    Subscription notes_;
};

// The browser: opens the authorize address, follows the backend's login entry to the page,
// signs in as `tag` and gives back where the provider redirects to.
std::string SignIn(const std::string& authorize, const std::string& tag) {
    const std::string origin = authorize.substr(0, authorize.find('/', 8));
    hrtest::HttpTestClient browser(origin);
    auto entry = browser.Get(authorize.substr(origin.size()));
    EXPECT_TRUE(entry && entry->status == 302) << (entry ? entry->body : "no answer");
    // EXPECT records the failure but goes on, so this return keeps a missing answer from being
    // used below. The caller then gets an empty link.
    if (!entry || entry->status != 302) return {};
    const std::string target = entry->Header("Location");
    // The redirect is a path on the same server, so it can go straight into the next Get.
    EXPECT_EQ(target.rfind("/dev/zbd/v0/oauth2/authorize?", 0), 0u) << target;
    auto page = browser.Get(target);
    EXPECT_TRUE(page && page->status == 200) << (page ? page->body : "no answer");
    if (!page || page->status != 200) return {};
    EXPECT_NE(page->body.find("<form"), std::string::npos);
    // The page's form sends the same fields back, with the account typed in.
    std::string form = target.substr(target.find('?') + 1) +
                       "&gamertag=" + hrtest::QueryEscape(tag) +
                       "&email=" + hrtest::QueryEscape(tag + "@example.test");
    // The query of the authorize address becomes the form body, posted to the path before the '?'.
    // Tag and email are escaped, as a tag such as hose/master.x?y holds characters with a meaning
    // of their own.
    auto sent =
        browser.Post(target.substr(0, target.find('?')), form, "application/x-www-form-urlencoded");
    EXPECT_TRUE(sent && sent->status == 302) << (sent ? sent->body : "no answer");
    return sent ? sent->Header("Location") : std::string();
}

// Each test gets its own server, data folder and log capture, and runs one or more Games against
// them. Two Games on the same folder are two runs on one device; different folders are different
// devices. Record and LinkedTag read the server's database directly, so they show what was stored
// and not what the game believes.
class LoginFlow : public ::testing::Test {
protected:
    hrtest::TestServer server;  // a hand-moved clock and a fresh store
    hrtest::TempDir dir;
    LogCapture log;
    fs::path data = dir.path() / "data";

    std::string Record(const std::string& tag) {
        return hrtest::DbText(server.db_path(),
                              "SELECT body FROM directory WHERE path = '" + tag + "'");
    }
    // An empty string means that no account is linked; the refusal cases rely on that.
    std::string LinkedTag() {
        return hrtest::DbText(server.db_path(), "SELECT gamertag FROM linked_accounts LIMIT 1");
    }
    // The link must carry a code, because the result of getParam is used unchecked. Only lines
    // since the last log.Clear() are searched.
    void ExpectNoSecretLogged(const std::string& link, const std::string& verifier) {
        const std::string code = *ZBDLoginController::getParam(link, "code");
        for (const auto& line : log.Lines()) {
            EXPECT_EQ(line.text.find(code), std::string::npos) << line.text;
            EXPECT_EQ(line.text.find(verifier), std::string::npos) << line.text;
        }
    }
};

TEST_F(LoginFlow, ALoginLinksTheAccountShowsItAndWritesItsRecordOnce) {
    Game game(server, data);
    ZBDLoginController& login = game.login();
    ASSERT_FALSE(login.LoggedIn);
    login.StartLogin();
    ASSERT_EQ(game.opener->opened.size(), 1u);
    const std::string authorize = game.opener->opened[0];
    // rfind with position 0 is a prefix test. The prefix stops at the challenge, whose value this
    // test does not know.
    EXPECT_EQ(authorize.rfind(
                  game.base + "/login/zbd/v0/oauth2/authorize?redirect_uri=hoserush%3A%2F%2Fzbd%"
                              "2Fcallback&scope=user&client_id=hoserush-dev&response_type="
                              "code&code_challenge=",
                  0),
              0u)
        << authorize;

    // The slash and the question mark would split or cut a path if the tag went into one as it is,
    // so this tag tests the record's spelling all the way to the database.
    const std::string link = SignIn(authorize, "hose/master.x?y");
    ASSERT_EQ(link.rfind("hoserush://zbd/callback?", 0), 0u) << link;
    DeepLinks::Of(*game.engine).Deliver(link);
    ASSERT_TRUE(game.Settle());

    EXPECT_TRUE(login.LoggedIn);
    EXPECT_EQ(login.zbdTag, "hose/master.x?y");
    EXPECT_EQ(login.zbdEmail, "hose/master.x?y@example.test");
    ASSERT_TRUE(game.tagText && game.emailText);
    EXPECT_EQ(game.tagText->text, "hose/master.x?y");
    EXPECT_EQ(game.emailText->text, "hose/master.x?y@example.test");
    // The tag is one node, under its own name, however it is spelt.
    EXPECT_EQ(Record("hose/master.x?y"),
              R"({"GamerTag":"hose/master.x?y","Email":"hose/master.x?y@example.test"})");
    EXPECT_EQ(hrtest::DbScalar(server.db_path(), "SELECT COUNT(*) FROM directory"), 1);
    EXPECT_EQ(log.Count("http: PUT /rtdb/"), 1);
    // The exact list also shows the order: the record is written only after the account is linked.
    EXPECT_EQ(game.notes,
              (std::vector<std::string>{"zebedee login: asked for", "zebedee login: linked",
                                        "realtime record: written"}));
    ExpectNoSecretLogged(link, login.StoredVerifier());
}

// A browser page: the provider sends the player back to the page's own address, which the
// server takes as its own page; the wallet's return to the same page is not the login's.
TEST_F(LoginFlow, InAPageTheLoginComesBackToThePagesOwnAddress) {
    Game game(server, data);
    const std::string page = game.base + "/";
    // The page address has to be set before StartLogin, which puts it into the redirect address.
    DeepLinks::Of(*game.engine).SetPageAddress(page);
    ZBDLoginController& login = game.login();
    login.StartLogin();
    ASSERT_EQ(game.opener->opened.size(), 1u);
    const std::string authorize = game.opener->opened[0];
    // The '&' closes the comparison, so nothing may follow from=zbd inside the encoded value.
    EXPECT_NE(authorize.find("redirect_uri=" + FormEncode(page + "?from=zbd") + "&"),
              std::string::npos)
        << authorize;
    const std::string link = SignIn(authorize, "pagehose");
    ASSERT_EQ(link.rfind(page + "?from=zbd&code=", 0), 0u) << link;

    // This return has the same page and a different from value. The login must ignore it and stay
    // pending, or the real return delivered next would no longer be accepted.
    DeepLinks::Of(*game.engine).Deliver(page + "?from=wallet&result=%7B%7D");
    ASSERT_TRUE(game.Settle());
    EXPECT_FALSE(login.LoggedIn);
    DeepLinks::Of(*game.engine).Deliver(link);
    ASSERT_TRUE(game.Settle());
    EXPECT_TRUE(login.LoggedIn);
    EXPECT_EQ(login.zbdTag, "pagehose");
    EXPECT_EQ(LinkedTag(), "pagehose");
    EXPECT_EQ(game.notes,
              (std::vector<std::string>{"zebedee login: asked for", "zebedee login: linked",
                                        "realtime record: written"}));
    ExpectNoSecretLogged(link, login.StoredVerifier());
}

TEST_F(LoginFlow, EachLoginWritesTheRecordAgainWithTheLatestAddress) {
    {
        // The inner block ends the first run before the second opens the same data folder.
        Game game(server, data);
        game.login().StartLogin();
        DeepLinks::Of(*game.engine).Deliver(SignIn(game.opener->opened.back(), "hosemaster"));
        ASSERT_TRUE(game.Settle());
        EXPECT_TRUE(game.login().LoggedIn);
    }
    Game game(server, data);
    EXPECT_FALSE(game.login().LoggedIn) << "a new run links again";
    game.login().StartLogin();
    DeepLinks::Of(*game.engine).Deliver(SignIn(game.opener->opened.back(), "hosemaster"));
    ASSERT_TRUE(game.Settle());
    EXPECT_TRUE(game.login().LoggedIn);
    // Two writes and one row: the second PUT replaced the record instead of adding another.
    EXPECT_EQ(log.Count("http: PUT /rtdb/hosemaster.json 200"), 2);
    EXPECT_EQ(hrtest::DbScalar(server.db_path(), "SELECT COUNT(*) FROM directory"), 1);
}

TEST_F(LoginFlow, WithTheSettingOffNoRecordIsWritten) {
    Game game(server, data);
    // The setting is changed before the login starts and has to be off when the link succeeds,
    // since the record is written then.
    game.login().WannaUseCloudDatabase = false;
    game.login().StartLogin();
    DeepLinks::Of(*game.engine).Deliver(SignIn(game.opener->opened.back(), "hosemaster"));
    ASSERT_TRUE(game.Settle());
    EXPECT_TRUE(game.login().LoggedIn);
    EXPECT_EQ(log.Count("http: PUT /rtdb/"), 0);
    EXPECT_EQ(hrtest::DbScalar(server.db_path(), "SELECT COUNT(*) FROM directory"), 0);
}

TEST_F(LoginFlow, AReturnThatIsNotThisLoginsLeavesThePlayerNotLinked) {
    // Each case gets a genuine link from the provider and spoils it in one way, either in its text
    // or by changing the game or the server's clock around it.
    struct Case {
        const char* name;
        // Turns the provider's return address into the one the game receives.
        std::function<std::string(Game&, const std::string& link)> deliver;
        const char* logged;  // the line that says why
    };
    const Case cases[] = {
        {"wrong state",
         [](Game&, const std::string& link) {
             // Only the state is exchanged; the code stays genuine, so a refusal can only be due
             // to the state.
             std::string state = *ZBDLoginController::getParam(link, "state");
             std::string forged = link;
             forged.replace(forged.find(state), state.size(),
                            "00000000-0000-4000-8000-000000000000");
             return forged;
         },
         "the returned state does not match"},
        {"two logins, the first one's return",
         [](Game& game, const std::string& link) {
             // The second start replaces the state the game waits for, so the first login's link,
             // though untouched, no longer fits.
             game.login().StartLogin();
             return link;
         },
         "the returned state does not match"},
        {"expired code",
         [this](Game&, const std::string& link) {
             // The code is left to age on the server's own clock, so no real time passes. 121 s is
             // enough to expire it.
             server.clock().Advance(121s);
             return link;
         },
         "Failed to execute cloud script. Error: The code has expired."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The capture spans all cases, so without this a message from one case could satisfy or
        // fail the next.
        log.Clear();
        Game game(server, dir.path() / c.name);
        game.login().StartLogin();
        std::string link = SignIn(game.opener->opened.back(), "hosemaster");
        DeepLinks::Of(*game.engine).Deliver(c.deliver(game, link));
        ASSERT_TRUE(game.Settle());
        EXPECT_FALSE(game.login().LoggedIn);
        EXPECT_EQ(game.login().zbdTag, "");
        EXPECT_TRUE(log.Contains(LogLevel::Warning, c.logged));
        EXPECT_FALSE(log.Contains("unauthorized")) << "refused for its own reason";
        EXPECT_EQ(log.Count("http: PUT /rtdb/"), 0);
        EXPECT_EQ(LinkedTag(), "") << "the server linked nothing";
    }
}

TEST_F(LoginFlow, AReusedCodeLinksNothingInTheNextRun) {
    std::string link;
    {
        Game game(server, data);
        game.login().StartLogin();
        link = SignIn(game.opener->opened.back(), "hosemaster");
        DeepLinks::Of(*game.engine).Deliver(link);
        ASSERT_TRUE(game.Settle());
        ASSERT_TRUE(game.login().LoggedIn);
    }
    // The first run logged a PUT of its own, which would spoil the zero count below.
    log.Clear();
    // The same return again, as a replayed link would start the game.
    Game game(server, data, link);
    EXPECT_FALSE(game.login().LoggedIn);
    // The refusal comes from the server, so the state kept in the data folder still matched and
    // the used code is what stopped the login.
    EXPECT_TRUE(log.Contains(LogLevel::Warning,
                             "Failed to execute cloud script. Error: The code is unknown or was "
                             "used already."));
    EXPECT_FALSE(log.Contains("unauthorized")) << "refused for its own reason";
    EXPECT_EQ(log.Count("http: PUT /rtdb/"), 0);
}

TEST_F(LoginFlow, ARestartBetweenStartAndReturnStillFinishesTheLogin) {
    std::string authorize;
    {
        Game game(server, data);
        game.login().StartLogin();
        authorize = game.opener->opened.back();
    }  // the system ends the game while the browser is open
    const std::string link = SignIn(authorize, "hosemaster");
    // The same folder is essential: the state and the verifier made by the first run have to be
    // read back from it to finish the login.
    Game game(server, data, link);
    EXPECT_TRUE(game.login().LoggedIn);
    EXPECT_EQ(game.login().zbdTag, "hosemaster");
    EXPECT_EQ(Record("hosemaster"),
              R"({"GamerTag":"hosemaster","Email":"hosemaster@example.test"})");
    EXPECT_EQ(log.Count("http: PUT /rtdb/"), 1);
}

// Linked through the browser, the player withdraws what it earns in three goes; the day's 200 sats
// stop the third short, the next ask pays nothing and starts the timed wait.
TEST_F(LoginFlow, WithdrawalsAfterLinkingStopAtTheDaysAllowanceAndStartTheWait) {
    Game game(server, data);
    game.login().StartLogin();
    DeepLinks::Of(*game.engine).Deliver(SignIn(game.opener->opened.back(), "hosemaster"));
    ASSERT_TRUE(game.Settle());
    ASSERT_TRUE(game.login().LoggedIn);
    // The test logs in with the game's own device identifier, so it acts on the same player.
    hrtest::Player me = server.client().Login(LoadOrCreateDeviceId(data));
    BackendGameController& backend = *BackendGameController::Instance.Get();

    // Each round earns 80 and asks for all of it: 80 and 80 make 160, so the third pays 200 - 160
    // = 40 and leaves 40 in the balance.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(server.client().Succeeds(
            me, "UpdateBalance", {{"amount", 80}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}}));
        // The sats were added behind the game's back, so it has to fetch the balance before it can
        // ask for them.
        backend.GetPoint();
        ASSERT_TRUE(game.Settle());
        backend.OpenWithdrawPanel();
        backend.WithdrawAll();
        ASSERT_TRUE(game.Settle());
    }
    EXPECT_EQ(std::count(game.notes.begin(), game.notes.end(), "withdraw: 80"), 2);
    EXPECT_EQ(std::count(game.notes.begin(), game.notes.end(), "withdraw: 40"), 1);
    EXPECT_EQ(backend.satsRedeemed, 200);
    EXPECT_EQ(server.client().Balance(me, "BTC"), 40);
    // The third payout, though cut short, does not start the wait; the ask that pays nothing does.
    EXPECT_EQ(std::count(game.notes.begin(), game.notes.end(), "timed wait: asked for"), 0);

    backend.WithdrawAll();  // the 201st sat
    ASSERT_TRUE(game.Settle());
    EXPECT_EQ(std::count(game.notes.begin(), game.notes.end(), "withdraw: 0"), 1);
    EXPECT_EQ(server.client().Balance(me, "BTC"), 40) << "nothing more left the balance";
    EXPECT_EQ(std::count(game.notes.begin(), game.notes.end(), "timed wait: asked for"), 1);
    EXPECT_EQ(
        hrtest::DbScalar(server.db_path(),
                         "SELECT COALESCE(SUM(amount), 0) FROM payouts WHERE kind = 'zebedee'"),
        200);
}

// A headless run has no browser: it signs in to the backend's own development login by itself and
// hands the return to the game, which links the account as after a real browser.
TEST_F(LoginFlow, AHeadlessRunSignsInToTheDevelopmentLoginByItself) {
    Game game(server, data);
    game.engine->SetUrlOpener(
        std::make_unique<HeadlessBrowser>(*game.engine, game.base, "headless-player"));
    game.login().StartLogin();
    ASSERT_TRUE(game.Settle());
    EXPECT_TRUE(game.login().LoggedIn);
    EXPECT_EQ(game.login().zbdTag, "headless-player");
    EXPECT_EQ(LinkedTag(), "headless-player");
    // Another address is only logged, never fetched.
    log.Clear();
    // The address must show up in the log without its query, and the absence of any http line
    // shows that nothing was requested.
    game.engine->urlOpener().Open("https://example.org/page?secret=1");
    ASSERT_TRUE(game.Settle());
    EXPECT_TRUE(log.Contains("https://example.org/page"));
    EXPECT_FALSE(log.Contains("secret=1"));
    EXPECT_EQ(log.Count("http: "), 0);
}

// A browser that cleared its storage is a new device with a new guest: that guest links the
// development ZEBEDEE account an earlier data folder's player linked, in a headless run, and the
// game offers to take the earlier player over.
class TakeOver : public LoginFlow {
protected:
    // One account for every player here; sharing it is what lets the server find the earlier
    // player.
    static constexpr const char* kTag = "returning-player";
    static constexpr const char* kPanel = "ZBD Login/Take Over Canvas/Take Over Panel";

    // A player of its own data folder with a name, 120 sats and 2 tokens, linked to kTag.
    std::string EarlierPlayer(const std::string& folder, const std::string& name) {
        {
            // The block ends the run first; the changes below go to the server directly, as this
            // player's device.
            Game game(server, dir.path() / folder);
            LinkInHeadlessRun(game);
            EXPECT_TRUE(game.login().LoggedIn);
        }
        hrtest::Player p = server.client().Login(LoadOrCreateDeviceId(dir.path() / folder));
        EXPECT_EQ(server.client()
                      .Send("PUT", "/v1/account/display-name",
                            hrtest::Json{{"display_name", name}}.dump(), p.ticket)
                      .status,
                  200);
        // Together 100 + 20 = 120 sats and 1 + 1 = 2 ZLR, the figures the offer's card and the
        // header are checked against.
        EXPECT_TRUE(server.client().Succeeds(
            p, "UpdateBalance", {{"amount", 100}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}}));
        EXPECT_TRUE(server.client().Succeeds(
            p, "UpdateBalance", {{"amount", 20}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}}));
        for (int i = 0; i < 2; ++i)
            EXPECT_TRUE(server.client().Succeeds(
                p, "UpdateBalance", {{"amount", 1}, {"type", "Add Zelnar"}, {"symbol", "ZLR"}}));
        return p.id;
    }
    // The ASSERT leaves only this helper, so callers check the outcome themselves. The recording
    // opener is replaced, so game.opener must not be read afterwards.
    static void LinkInHeadlessRun(Game& game) {
        game.engine->SetUrlOpener(std::make_unique<HeadlessBrowser>(*game.engine, game.base, kTag));
        game.login().StartLogin();
        ASSERT_TRUE(game.Settle());
    }
    static void Press(Game& game, const std::string& path) {
        GameObject* o = game.engine->Find(path);
        ASSERT_NE(o, nullptr) << path;
        Button* b = o->GetComponent<Button>();
        // A hidden or disabled button fails here, so Click() is called only on one that a player
        // could press.
        ASSERT_TRUE(b && b->IsActiveAndEnabled() && b->interactable) << path << " takes no press";
        b->Click();
        ASSERT_TRUE(game.Settle());
    }
    static bool Shown(Game& game, const std::string& path) {
        // activeInHierarchy also counts hidden parents, so a panel that is on under a closed
        // canvas is not shown. An absent object counts as not shown too.
        GameObject* o = game.engine->Find(path);
        return o && o->activeInHierarchy();
    }
    // Who the folder's device logs in as on the server.
    std::string PlayerOf(const fs::path& folder) {
        // This is a fresh login with the folder's identifier, so it gives the player the device
        // leads to at that moment, before or after a take over.
        return server.client().Login(LoadOrCreateDeviceId(folder)).id;
    }
    static bool Noted(const Game& game, const std::string& note) {
        return std::find(game.notes.begin(), game.notes.end(), note) != game.notes.end();
    }
};

TEST_F(TakeOver, ANewDeviceTakesTheEarlierPlayerOverAndPlaysAsItWithItsNameAndBalances) {
    const std::string earlier = EarlierPlayer("earlier", "Hosemaster");
    Game game(server, dir.path() / "new-device");
    EXPECT_TRUE(Shown(game, "Backend/Canvas/User Name Panel")) << "a new guest names itself";
    // Played before: the name form's own way to the ZEBEDEE login.
    game.engine->SetUrlOpener(std::make_unique<HeadlessBrowser>(*game.engine, game.base, kTag));
    // The press itself starts the login, so the headless browser had to be installed before it.
    Press(game, "Backend/Canvas/User Name Panel/Played Before");
    EXPECT_TRUE(game.login().LoggedIn);
    ASSERT_TRUE(Noted(game, "take over: offered Hosemaster"));
    ASSERT_TRUE(Shown(game, kPanel));
    EXPECT_EQ(game.TextAt(std::string(kPanel) + "/Card/Name")->text, "Hosemaster");
    EXPECT_EQ(game.TextAt(std::string(kPanel) + "/Card/Balances")->text, "120 sats and 2 ZLR");

    // Cleared so that the exact list and the login count below cover the take over alone.
    game.notes.clear();
    log.Clear();
    Press(game, std::string(kPanel) + "/Card/Take Over");
    EXPECT_FALSE(Shown(game, kPanel));
    EXPECT_EQ(game.notes,
              (std::vector<std::string>{"take over: sent", "take over: taken Hosemaster"}));
    EXPECT_EQ(log.Count("Login successful"), 1) << "the device logged in again";
    EXPECT_TRUE(log.Contains("Player display name: Hosemaster"));
    EXPECT_FALSE(Shown(game, "Backend/Canvas/User Name Panel")) << "the player has a name";
    Preferences& prefs = game.engine->prefs();
    EXPECT_EQ(prefs.GetFloat("BTC", 0), 120) << "the header shows the server's balances";
    EXPECT_EQ(prefs.GetFloat("ZLR", 0), 2);
    // The new device now leads to the earlier player's id, and the earlier device still does:
    // taking over adds a device and moves none.
    EXPECT_EQ(PlayerOf(dir.path() / "new-device"), earlier);
    EXPECT_EQ(PlayerOf(dir.path() / "earlier"), earlier) << "the earlier device plays it too";
    // The device's own identifier never leaves it in the clear, not in a log line either.
    const std::string device = LoadOrCreateDeviceId(dir.path() / "new-device");
    for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find(device), std::string::npos);
}

TEST_F(TakeOver, AnAccountOfTwoPlayersIsRefusedWithItsReason) {
    EarlierPlayer("earlier", "Hosemaster");
    EarlierPlayer("second", "Hosemaster Too");
    Game game(server, dir.path() / "new-device");
    const std::string guest = PlayerOf(dir.path() / "new-device");
    LinkInHeadlessRun(game);
    EXPECT_TRUE(game.login().LoggedIn) << "the link itself stands";
    EXPECT_FALSE(Shown(game, kPanel));
    const std::string reason =
        "This ZEBEDEE account is linked to several players, so it cannot tell which one is yours.";
    // The same sentence has to reach both the notes and the popup the player sees.
    EXPECT_TRUE(Noted(game, "take over: refused: " + reason));
    EXPECT_TRUE(Shown(game, "Notices/Popup Box"));
    EXPECT_EQ(game.TextAt("Notices/Popup Box/Panel/Message")->text, reason);
    EXPECT_EQ(PlayerOf(dir.path() / "new-device"), guest) << "nothing moved";
}

TEST_F(TakeOver, KeepingThisOneLeavesBothPlayersAndTheOfferDoesNotComeBack) {
    const std::string earlier = EarlierPlayer("earlier", "Hosemaster");
    Game game(server, dir.path() / "new-device");
    const std::string guest = PlayerOf(dir.path() / "new-device");
    LinkInHeadlessRun(game);
    ASSERT_TRUE(Shown(game, kPanel));
    Press(game, std::string(kPanel) + "/Card/Keep This One");
    EXPECT_FALSE(Shown(game, kPanel));
    EXPECT_TRUE(Noted(game, "take over: kept this one"));
    EXPECT_EQ(PlayerOf(dir.path() / "new-device"), guest);
    EXPECT_EQ(PlayerOf(dir.path() / "earlier"), earlier);

    game.notes.clear();
    LinkInHeadlessRun(game);  // the next withdrawal links again
    // The choice is remembered, so the second link gives this note in place of a new offer.
    EXPECT_TRUE(Noted(game, "take over: kept before"));
    EXPECT_FALSE(Shown(game, kPanel));
}

}  // namespace
