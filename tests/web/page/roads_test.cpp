// The page's roads out and back in a phone's browser tab: the ZEBEDEE login through the server's
// development login and the wallet connect through its development wallet, both in the same tab
// and back; the player found again by the linked account once the browser has cleared the
// site's storage; and the wallet app's withdraw, an intent address on Chrome for Android. The
// outside pages are answered as a person does, by touch on what the server serves; what the game
// shows is read through its probe, what the server knows through its API with the tickets of the
// page's own logins and its database. No ticket, verifier, one-time code or wallet token reaches
// a message of these tests.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "web/page/page_fixture.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string kTagText = "ZBD Login/Canvas/Account/Gamer Tag";
const std::string kWalletCard = "Zelnar Wallet/Screen/Withdraw Panel/Card";
const std::string kOffer = "ZBD Login/Take Over Canvas/Take Over Panel/Card";

class RoadsTest : public PageTest {
protected:
    // The tab after it left: true once it shows `path` of this server and has loaded.
    bool Reaches(PhonePage& page, const std::string& path, Chromium::Wait wait = 30s) {
        return page.WaitUntil(
            [&] {
                Json at = Quietly(page, "document.readyState === 'complete' ? location.href : ''");
                return at.is_string() && at.get<std::string>().rfind(origin_ + path, 0) == 0;
            },
            wait);
    }

    // The game started again in the tab, after it came back to the page.
    bool GameRunsAgain(PhonePage& page) {
        return page.WaitUntil(
            [&] {
                return Quietly(page,
                               "typeof window.hoserush === 'object' && typeof "
                               "window.hoserush.probe === 'function' && "
                               "window.hoserush.probe({state: 1}) !== 'null'") == true &&
                       page.Frame() > 0;
            },
            60s);
    }

    // A press on the served page's element `selector`, where a finger meets it.
    bool TapElement(PhonePage& page, const std::string& selector) {
        Json at =
            page.Evaluate("(function () { var e = document.querySelector(" + Json(selector).dump() +
                          "); if (!e) return null; e.scrollIntoView({block: 'center'});"
                          " var r = e.getBoundingClientRect();"
                          " return {x: r.left + r.width / 2, y: r.top + r.height / 2}; })()");
        std::optional<CssPoint> point = PointOf(at);
        if (!point) return false;
        page.Tap(*point);
        return true;
    }

    // A text field of the served page filled as on a phone: a tap focuses it, the keyboard types.
    void Fill(PhonePage& page, const std::string& selector, const std::string& text) {
        ASSERT_TRUE(TapElement(page, selector)) << "no " << selector << " on the page";
        ASSERT_TRUE(page.WaitUntil(
            [&] {
                return page.Evaluate("document.activeElement === document.querySelector(" +
                                     Json(selector).dump() + ")") == true;
            },
            5s))
            << "a tap on " << selector << " does not focus it";
        browser_->Send("Input.insertText", {{"text", text}}, page.session());
    }

    // Whether the browser's storage of the site holds `text` in a file of the game's data
    // folder (IndexedDB, "/data"), read from any page of the site.
    bool StoredInTheBrowser(PhonePage& page, const std::string& text) {
        return page.Evaluate(R"((function (want) {
            return new Promise(function (done) {
              var open = indexedDB.open('/data');
              open.onerror = function () { done(false); };
              open.onsuccess = function () {
                var db = open.result;
                if (!db.objectStoreNames.contains('FILE_DATA')) return done(false);
                var all = db.transaction('FILE_DATA').objectStore('FILE_DATA').getAll();
                all.onerror = function () { done(false); };
                all.onsuccess = function () {
                  done(all.result.some(function (file) {
                    return file && file.contents &&
                           new TextDecoder().decode(file.contents).indexOf(want) >= 0;
                  }));
                };
              };
            });
          }))" + std::string("(") +
                             Json(text).dump() + ")") == true;
    }

    // The tab from the game's press to this server's development page at `path` (the first
    // request for it named `asked`), its fields filled by touch and the form sent, and back at
    // the page with the game running again. `onThePage` looks around there first, given the
    // address the game asked for.
    void AnswerTheServiceAndComeBack(
        PhonePage& page, const std::string& asked, const std::string& path,
        const std::vector<std::pair<std::string, std::string>>& fields,
        const std::function<void(const std::string& address)>& onThePage) {
        std::optional<Json> request = browser_->WaitForEvent(
            "Network.requestWillBeSent", page.session(), 20s, [&](const Json& e) {
                return e["request"].value("url", "").find(asked) != std::string::npos;
            });
        ASSERT_TRUE(request) << "the page never left for " << asked;
        ASSERT_TRUE(Reaches(page, path)) << "the tab did not reach " << path;
        if (onThePage) onThePage((*request)["request"]["url"]);
        for (const auto& [selector, text] : fields)
            ASSERT_NO_FATAL_FAILURE(Fill(page, selector, text));
        ASSERT_TRUE(TapElement(page, "button[type=submit]"));
        ASSERT_TRUE(page.WaitUntil(
            [&] { return Quietly(page, "location.origin + location.pathname") == origin_; }, 30s))
            << "the tab did not come back to the page";
        ASSERT_TRUE(GameRunsAgain(page)) << "the game did not start again at its page";
    }

    // The development login answered as `tag`.
    void SignInWithZebedee(
        PhonePage& page, const std::string& tag,
        const std::function<void(const std::string& authorize)>& onTheLoginPage = {}) {
        AnswerTheServiceAndComeBack(
            page, "/login/zbd/v0/oauth2/authorize?", "dev/zbd/v0/oauth2/authorize?",
            {{"input[name=gamertag]", tag}, {"input[name=email]", tag + "@example.test"}},
            onTheLoginPage);
    }

    // The menu's button `name` pressed once it is free: a panel the game opens by itself (the
    // wallet app's prompt after a login) may still come after the first ones were closed, later
    // on a busy machine, and is closed as a player would.
    bool TapInTheMenu(PhonePage& page, const std::string& name) {
        return page.WaitUntil(
            [&] {
                if (auto at = page.Button(name)) {
                    page.Tap(*at);
                    return true;
                }
                for (const char* way_out : {"Close", "OK"})
                    if (auto at = page.Button(way_out)) {
                        page.Tap(*at);
                        break;
                    }
                return false;
            },
            20s);
    }

    // The login press of a player who is not linked yet: the menu's withdraw and its button,
    // which asks for the ZEBEDEE account first.
    void PressTheLogin(PhonePage& page) {
        ASSERT_TRUE(TapInTheMenu(page, "Withdraw Button"));
        ASSERT_TRUE(page.TapButton("Withdraw"));
    }

    // The wallet screen's amount typed as on a phone: a tap in the field opens the keyboard.
    void TypeTheAmount(PhonePage& page, const std::string& amount) {
        std::optional<CssPoint> field;
        ASSERT_TRUE(page.WaitUntil(
            [&] {
                return (field = PointOf(page.Probe({{"field", "Amount"}}))).has_value();
            },
            10s))
            << "no amount field on the wallet screen";
        page.Tap(*field);
        ASSERT_TRUE(page.WaitUntil([&] { return page.State()["typing"] == true; }, 5s));
        browser_->Send("Input.insertText", {{"text", amount}}, page.session());
        ASSERT_TRUE(page.WaitUntil(
            [&] {
                return page.Probe({{"text", kWalletCard + "/Amount"}}) == amount;
            },
            5s));
    }

    // The realtime record of `tag` as the server hands it to `p`: read only by the player
    // whose linked account has that tag.
    Reply RecordOf(const Player& p, const std::string& tag) {
        return client_->Send("GET", "/rtdb/" + tag + ".json", "", p.ticket);
    }

    std::string LinkedTagOf(const Player& p) {
        return DbText((dir_.path() / "server.db").string(),
                      "SELECT gamertag FROM linked_accounts WHERE player_id = '" + p.id + "'");
    }

private:
    // A value of the tab that may be between two documents: null while it is.
    Json Quietly(PhonePage& page, const std::string& expression) {
        try {
            return page.Evaluate(expression);
        } catch (const DevtoolsError&) {
            return nullptr;
        }
    }
};

// The whole login in the page's own tab: the game stores its login, goes to the login page, is
// signed in there and comes back to its own address, reads the code as its launch address,
// keeps it out of the address bar and links the account.
TEST_F(RoadsTest, TheWebLoginGoesToTheDevelopmentLoginAndBackInTheSameTab) {
    PhonePage page(*browser_);
    page.Open(origin_);
    const Player me = PlayerOf(page);
    ASSERT_NO_FATAL_FAILURE(TypeName(page, "Road Tester"));
    ASSERT_NO_FATAL_FAILURE(CloseTheFirstPanels(page));
    EXPECT_EQ(RecordOf(me, "roadhose").status, 403) << "not linked before the login";

    ASSERT_NO_FATAL_FAILURE(PressTheLogin(page));
    // On the login page, before it is answered: what the game left with.
    std::string state;
    ASSERT_NO_FATAL_FAILURE(SignInWithZebedee(page, "roadhose", [&](const std::string& authorize) {
        state = QueryValue(authorize, "state");
        EXPECT_EQ(UrlDecode(QueryValue(authorize, "redirect_uri")), origin_ + "?from=zbd")
            << "the login comes back to the page's own address";
        EXPECT_TRUE(StoredInTheBrowser(page, state))
            << "the login's state reached IndexedDB before the page left";
        EXPECT_EQ(page.Evaluate("document.title"), "Log in with ZEBEDEE (development)");
        EXPECT_EQ(page.Evaluate("window.innerWidth"), PhonePage::kWidth)
            << "the login page is laid out for the phone";
    }));

    // Where the service sent the tab, and what the page's console said meanwhile: read, never
    // printed, since the one-time code is a secret.
    std::optional<Json> back =
        browser_->WaitForEvent("Network.requestWillBeSent", page.session(), 1s, [&](const Json& e) {
            return e["request"].value("url", "").rfind(origin_ + "?from=zbd&code=", 0) == 0;
        });
    ASSERT_TRUE(back) << "the login did not send the tab to the page's address with a code";
    const std::string returned = (*back)["request"]["url"];
    const std::string code = QueryValue(returned, "code");
    EXPECT_FALSE(code.empty());
    EXPECT_TRUE(QueryValue(returned, "state") == state) << "with the state the game sent";
    const std::string href = page.Evaluate("location.href");
    EXPECT_TRUE(href == origin_) << "the address bar holds the page's own address alone";
    EXPECT_EQ(href.find("code="), std::string::npos) << "the code is gone from the address bar";
    EXPECT_EQ(href.find("state="), std::string::npos) << "and the state";
    const Player again = PlayerOf(page);
    EXPECT_EQ(again.id, me.id) << "the same player, from the device kept in IndexedDB";
    EXPECT_TRUE(page.WaitUntil(
        [&] {
            return page.Probe({{"text", kTagText}}) == "roadhose";
        },
        20s))
        << "the page shows the linked account: " << page.Probe({{"text", kTagText}});
    EXPECT_TRUE(page.WaitUntil([&] { return LinkedTagOf(again) == "roadhose"; }, 10s))
        << "the server links the account to the player";
    // The record the page writes once linked: only the linked player may read it (null until
    // it is written).
    Reply record;
    EXPECT_TRUE(page.WaitUntil(
        [&] {
            record = RecordOf(again, "roadhose");
            return record.status == 200 && record.json.is_object();
        },
        10s))
        << "the linked player reads the account's record: " << record.status << " "
        << record.json.dump();
    EXPECT_EQ(record.json.value("GamerTag", ""), "roadhose");
    EXPECT_EQ(DisplayName(again), "Road Tester");
    for (const Json& said : browser_->TakeEvents("Runtime.consoleAPICalled", page.session()))
        for (const Json& arg : said["args"]) {
            const std::string text = arg.value("value", Json("")).dump();
            EXPECT_TRUE(text.find(code) == std::string::npos &&
                        text.find(again.ticket) == std::string::npos &&
                        text.find(me.ticket) == std::string::npos)
                << "the page's console shows a secret";
        }
}

// The wallet web connect in the page's own tab: the game goes to the development wallet's page
// naming itself by its public id (a browser never holds the wallet key), the player connects an
// e-mail address there by touch, and the wallet's answer comes back to the page, which shows the
// account and withdraws to it through the server: the server's deposit reaches that wallet.
TEST_F(RoadsTest, TheWebWalletConnectComesBackToThePageAndTheServerPaysThatWallet) {
    PhonePage page(*browser_);
    page.Open(origin_);
    const Player me = PlayerOf(page);
    ASSERT_NO_FATAL_FAILURE(TypeName(page, "Wallet Tester"));
    ASSERT_NO_FATAL_FAILURE(CloseTheFirstPanels(page));
    // Sats the server holds, which the page counts from its next login on (the balance it
    // cached at the one before).
    ASSERT_TRUE(client_->Succeeds(me, "UpdateBalance",
                                  {{"amount", 100}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}}));
    ASSERT_TRUE(page.WaitUntil(
        [&] { return page.Evaluate("window.hoserush.storage.idle()") == true; }, 5s));
    page.Reload();
    ASSERT_EQ(PlayerOf(page).id, me.id);
    ASSERT_NO_FATAL_FAILURE(CloseTheFirstPanels(page));
    ASSERT_TRUE(page.WaitUntil([&] { return page.State()["btc"] == 100; }, 10s))
        << "the page knows the sats: " << page.State().dump();

    ASSERT_TRUE(TapInTheMenu(page, "Wallet Button"));
    ASSERT_TRUE(page.TapButton("Connect"));
    ASSERT_NO_FATAL_FAILURE(AnswerTheServiceAndComeBack(
        page, "/dev/wallet/login?", "dev/wallet/login?",
        {{"input[name=email]", "wallet@example.test"}}, [&](const std::string& address) {
            EXPECT_EQ(QueryValue(address, "apiKey"), "hoserush-dev")
                << "the page names the game by its public id";
            EXPECT_EQ(UrlDecode(QueryValue(address, "redirectUrl")), origin_ + "?from=wallet")
                << "the wallet comes back to the page's own address";
            EXPECT_EQ(page.Evaluate("window.innerWidth"), PhonePage::kWidth);
        }));
    // Read, never printed: the wallet's answer carries its token.
    const std::string href = page.Evaluate("location.href");
    EXPECT_TRUE(href == origin_) << "the address bar holds the page's own address alone";
    EXPECT_EQ(href.find("result="), std::string::npos) << "the wallet's answer is gone from it";
    EXPECT_EQ(PlayerOf(page).id, me.id);

    // The wallet screen, connected: the account shown, the form in place of the connect.
    ASSERT_NO_FATAL_FAILURE(CloseTheFirstPanels(page));
    ASSERT_TRUE(TapInTheMenu(page, "Wallet Button"));
    EXPECT_TRUE(page.WaitUntil(
        [&] {
            return page.Probe({{"text", kWalletCard + "/Email"}}) == "wallet@example.test";
        },
        10s))
        << "the page shows the connected wallet: "
        << page.Probe({{"text", kWalletCard + "/Email"}});
    EXPECT_EQ(page.Probe({{"active", "Connection Panel"}}), false);

    // 20 sats withdrawn to it on the web.
    ASSERT_NO_FATAL_FAILURE(TypeTheAmount(page, "20"));
    ASSERT_TRUE(page.TapButton("Web Withdraw"));
    const std::string db = (dir_.path() / "server.db").string();
    auto paid = [&] {
        return DbScalar(db,
                        "SELECT COALESCE(SUM(amount), 0) FROM dev_wallet_deposits WHERE account = "
                        "'wallet@example.test' AND symbol = 'BTC'");
    };
    EXPECT_TRUE(page.WaitUntil([&] { return paid() == 20; }, 20s))
        << "the server pays the connected wallet: " << paid();
    EXPECT_EQ(client_->Balance(me, "BTC"), 80);
    EXPECT_TRUE(page.WaitUntil(
        [&] {
            return page.Probe({{"active", "Message Panel"}}) == true;
        },
        10s))
        << "the page says how the withdrawal went";
}

// Safari clears a site's storage after seven idle days, and with it the device, a guest's only
// credential: the ZEBEDEE account the player linked finds them again. A cleared browser opens
// the page as a new guest, who logs in with the same account from the name form; the page offers
// the older player by name and balances, and TAKE OVER makes this device that player, on the
// server and on the page.
TEST_F(RoadsTest, AClearedBrowserFindsTheOlderPlayerAgainByTheLinkedAccount) {
    PhonePage page(*browser_);
    page.Open(origin_);
    const Player older = PlayerOf(page);
    ASSERT_NO_FATAL_FAILURE(TypeName(page, "Older Hose"));
    ASSERT_NO_FATAL_FAILURE(CloseTheFirstPanels(page));
    ASSERT_TRUE(client_->Succeeds(older, "UpdateBalance",
                                  {{"amount", 100}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}}));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(client_->Succeeds(older, "UpdateBalance",
                                      {{"amount", 1}, {"type", "Add Zelnar"}, {"symbol", "ZLR"}}));
    const std::int64_t tokens = client_->Balance(older, "ZLR");
    ASSERT_NO_FATAL_FAILURE(PressTheLogin(page));
    ASSERT_NO_FATAL_FAILURE(SignInWithZebedee(page, "backhose"));
    EXPECT_EQ(PlayerOf(page).id, older.id);
    ASSERT_TRUE(page.WaitUntil([&] { return LinkedTagOf(older) == "backhose"; }, 20s))
        << "the older player is linked";

    // The tab closed, the site's storage gone, the page opened again.
    browser_->Send("Page.navigate", {{"url", "about:blank"}}, page.session());
    ASSERT_TRUE(
        page.WaitUntil([&] { return page.Evaluate("location.href") == "about:blank"; }, 10s));
    browser_->Send("Storage.clearDataForOrigin",
                   {{"origin", origin_.substr(0, origin_.size() - 1)}, {"storageTypes", "all"}},
                   page.session());
    page.Open(origin_);
    const Player guest = PlayerOf(page);
    EXPECT_NE(guest.id, older.id) << "a cleared browser is a new device";
    EXPECT_TRUE(DisplayName(guest).is_null());
    ASSERT_TRUE(page.WaitUntil(
        [&] {
            return page.Probe({{"active", "User Name Panel"}}) == true;
        },
        20s))
        << "the new guest is asked for a name";
    EXPECT_EQ(page.Probe({{"active", "Take Over Panel"}}), false) << "nothing offered unlinked";

    // The name form's way for a player who played before: the same ZEBEDEE account.
    ASSERT_TRUE(page.TapButton("Played Before"));
    ASSERT_NO_FATAL_FAILURE(SignInWithZebedee(page, "backhose"));
    EXPECT_EQ(PlayerOf(page).id, guest.id) << "still the guest until the take-over";
    ASSERT_TRUE(page.WaitUntil(
        [&] {
            return page.Probe({{"active", "Take Over Panel"}}) == true;
        },
        20s))
        << "no WELCOME BACK for the older player";
    EXPECT_EQ(page.Probe({{"text", kOffer + "/Title"}}), "WELCOME BACK");
    EXPECT_EQ(page.Probe({{"text", kOffer + "/Name"}}), "Older Hose");
    EXPECT_EQ(page.Probe({{"text", kOffer + "/Balances"}}),
              "100 sats and " + std::to_string(tokens) + " ZLR");

    ASSERT_TRUE(page.TapButton("Take Over"));
    const Player taken = PlayerOf(page);
    EXPECT_EQ(taken.id, older.id) << "this device logs in as the older player";
    EXPECT_EQ(DisplayName(taken), "Older Hose");
    EXPECT_EQ(client_->Balance(taken, "BTC"), 100);
    EXPECT_EQ(client_->Balance(taken, "ZLR"), tokens);
    EXPECT_TRUE(page.WaitUntil(
        [&] {
            Json s = page.State();
            return s["btc"] == 100 && s["zlr"] == tokens &&
                   page.Probe({{"active", "Take Over Panel"}}) == false;
        },
        20s))
        << "the page shows the older player's balances: " << page.State().dump();
    EXPECT_TRUE(page.WaitUntil(
        [&] {
            return page.Probe({{"active", "User Name Panel"}}) == false;
        },
        10s))
        << "the older player has a name and is not asked for one";

    // Opened again, the page is the older player still: the device is theirs now.
    ASSERT_TRUE(page.WaitUntil(
        [&] { return page.Evaluate("window.hoserush.storage.idle()") == true; }, 5s));
    page.Reload();
    EXPECT_EQ(PlayerOf(page).id, older.id);
}

// The wallet app's withdraw from the page: a browser that cannot open apps shows the install
// notice, as the game does when the app is missing; on Chrome for Android the tab goes to
// Chrome's intent address of the withdraw's deep link (Chrome opens the app, or its store page
// when the phone does not have it). Linux opens no intent address: the test reads where the tab
// was sent, and does so last, since headless Chromium answers no touch of the tab after it.
TEST_F(RoadsTest, TheWebWalletAppWithdrawIsAnIntentOnChromeForAndroidElseTheInstallNotice) {
    PhonePage page(*browser_);
    auto browserIs = [&](const std::string& agent) {
        browser_->Send("Emulation.setUserAgentOverride", {{"userAgent", agent}}, page.session());
    };
    // The wallet screen, an amount typed with a space in it, and the app's withdraw.
    auto withdrawByTheApp = [&] {
        ASSERT_TRUE(TapInTheMenu(page, "Wallet Button"));
        ASSERT_NO_FATAL_FAILURE(TypeTheAmount(page, "1 000"));
        ASSERT_TRUE(page.TapButton("App Withdraw"));
    };
    auto sentTo = [&](Chromium::Wait wait) {
        return browser_->WaitForEvent(
            "Page.frameRequestedNavigation", page.session(), wait,
            [](const Json& e) { return e.value("url", "").rfind("intent://", 0) == 0; });
    };

    // Chromium on a desktop, as it names itself.
    browserIs(
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/124.0.0.0 Safari/537.36");
    page.Open(origin_);
    ASSERT_NO_FATAL_FAILURE(TypeName(page, "Intent Tester"));
    ASSERT_NO_FATAL_FAILURE(CloseTheFirstPanels(page));
    ASSERT_NO_FATAL_FAILURE(withdrawByTheApp());
    EXPECT_TRUE(page.WaitUntil(
        [&] {
            return page.Probe({{"active", "Install Panel"}}) == true;
        },
        10s))
        << "the install notice shows";
    EXPECT_EQ(page.Probe({{"active", "Withdraw Panel"}}), false) << "in place of the form";
    EXPECT_FALSE(sentTo(1s)) << "and the tab stays";

    // The same player's page in Chrome on an Android phone.
    const std::string kChromeOnAndroid =
        "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/124.0.6367.82 Mobile Safari/537.36";
    browserIs(kChromeOnAndroid);
    ASSERT_TRUE(page.WaitUntil(
        [&] { return page.Evaluate("window.hoserush.storage.idle()") == true; }, 5s));
    page.Reload();
    ASSERT_EQ(page.Evaluate("navigator.userAgent"), kChromeOnAndroid);
    ASSERT_NO_FATAL_FAILURE(CloseTheFirstPanels(page));
    ASSERT_NO_FATAL_FAILURE(withdrawByTheApp());
    std::optional<Json> sent = sentTo(10s);
    ASSERT_TRUE(sent) << "the tab was not sent to the wallet app";
    EXPECT_EQ((*sent)["url"],
              "intent://com.mavrelsoft.zelnarwallet/withdraw?amount=1%20000&symbol=SAT&clientId=led"
              "#Intent;scheme=android-app;package=com.mavrelsoft.zelnarwallet;"
              "action=com.mavrelsoft.zelnarwallet.WITHDRAW;end");
    EXPECT_EQ(page.Probe({{"active", "Install Panel"}}), false);
    EXPECT_TRUE(page.DrawsFrames(10)) << "the game goes on in its tab";
}

}  // namespace
}  // namespace hrtest
