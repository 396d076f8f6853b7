// The account's panels in the real window under Xvfb, with the game's own backend over loopback
// HTTP: a new player types a name with the keyboard and confirms it; the header, the withdraw
// panel and a notice in the picture.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <functional>

#include "app/bot.hpp"
#include "app/screen/advert_overlay.hpp"
#include "app/desktop/desktop.hpp"
#include "app/drivers.hpp"
#include "app/session.hpp"
#include "platform/platform.hpp"
#include "platform/test_mode_ads.hpp"
#include "prefs/keys.hpp"
#include "app/desktop/picture.hpp"
#include "app/desktop/window_hands.hpp"
#include "support/backed_session.hpp"
#include "wallet/zbd_login_controller.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

using namespace hr::test;

using hr::test::Picture;

// Whole pixels, the fraction cut off, so the area compares directly with Picture's pixel counts;
// the checks below ask for a share of it, such as a half or a third, rather than a fixed count.
int Area(const Rect& r) {
    return int(r.w * r.h);
}

const char* kHeaderSats = "UI/Menu/Header/Sats Badge/Value";
const char* kForm = "Backend/Canvas/User Name Panel";
const char* kField = "Backend/Canvas/User Name Panel/Card/Name Field";

class EconomyWindowTest : public hr::test::WindowFolderTest {
protected:
    // Each name is a separate player's folder under the test's own directory. A test that prepares
    // a player first, or looks up its device id afterwards, must use the same name here, or it
    // deals with a different account.
    SessionOptions Options(const std::string& data) {
        SessionOptions o;
        o.dataDir = dir / data;
        o.assetsDir = HOSERUSH_TEST_ASSETS;
        return o;
    }
};

// The hook acts out a script by frame number and only records what it saw; the expectations run
// after the loop has ended. The gaps between the steps give the window time to handle the input
// and the backend time to answer over HTTP, so moving one step means checking the distance to the
// next.
TEST_F(EconomyWindowTest, ANewPlayerTypesANameWithTheKeyboardAndConfirmsIt) {
    hr::test::BackedSession game(Options("new"), BackendRoute::Http);
    bool formUp = false, formGoneAfterEnter = false;
    bool tutorialNext = false, escapeClosed = false, referralNext = false;
    std::string typed;
    Hands hands;
    hands.at = [&](Engine& e, SDL_Window* w, uint64_t f) {
        if (f == 150) {
            formUp = IsObjectActive(e, "User Name Panel");
            // The click gives the field the keyboard, so it has to come before the typing two
            // frames later.
            if (formUp) Click(w, CentreOf(e, kField));
        }
        if (f == 152) {
            // "Wind" and "yy" make "Windyy", and the backspace takes one letter back, leaving
            // "Windy". A run that ignored the backspace would therefore fail the comparison.
            Type(w, "Wind");
            Type(w, "yy");
            Key(w, SDLK_BACKSPACE);
        }
        // Read before Enter is pressed two frames later, while the form is still up and its text
        // is still what was typed.
        if (f == 156) typed = e.Find(kField)->GetComponent<InputField>()->text;
        if (f == 158 && formUp) Key(w, SDLK_RETURN);  // the edit ends and the name goes
        if (f == 200) {
            formGoneAfterEnter = !IsObjectActive(e, "User Name Panel");
            // Both halves matter: the wallet prompt must be up and the referral panel must not be,
            // which shows that the panels come one at a time. The referral panel is looked for
            // only after Esc.
            tutorialNext = IsObjectActive(e, "Zelnar Wallet Tutorial") &&
                           !IsObjectActive(e, "Referral Panel");
            Key(w, SDLK_ESCAPE);  // the back button: the tutorial's CLOSE
        }
        if (f == 204) {
            escapeClosed = !IsObjectActive(e, "Zelnar Wallet Tutorial");
            referralNext = IsObjectActive(e, "Referral Panel");
        }
        if (f == 206) {
            // This run sets no frame limit in its options, so the quit event is what ends the loop
            // and lets Run return 0.
            SDL_Event q{};
            q.type = SDL_QUIT;
            SDL_PushEvent(&q);
        }
    };
    ASSERT_EQ(desktop::Run(*game, &hands, desktop::Options{}), 0);
    EXPECT_TRUE(formUp) << "a new player meets the name form";
    EXPECT_EQ(typed, "Windy") << "the keyboard's letters, one taken back";
    EXPECT_TRUE(formGoneAfterEnter) << "Enter handed the name in and the backend took it";
    EXPECT_TRUE(tutorialNext) << "the wallet prompt alone follows the name form";
    EXPECT_TRUE(escapeClosed) << "Esc closed the wallet prompt";
    EXPECT_TRUE(referralNext) << "and \"Refer and earn\" came next";
    // The account is read back from the backend itself, because a closed form alone would not
    // prove that the name was stored. Logging in with the device id from the same data folder
    // reaches the player that the window just named.
    hrtest::HttpTestClient backend(game.backend.url());
    nlohmann::json login = {{"custom_id", LoadOrCreateDeviceId(dir / "new")}};
    auto in = backend.Post("/v1/login/custom-id", login.dump(), "application/json");
    ASSERT_TRUE(in && in->status == 200);
    auto account = backend.Get(
        "/v1/account",
        {{"Authorization",
          "Bearer " + nlohmann::json::parse(in->body)["session_ticket"].get<std::string>()}});
    ASSERT_TRUE(account && account->status == 200);
    EXPECT_EQ(nlohmann::json::parse(account->body)["display_name"], "Windy");
}

// The name is typed but never confirmed, so the form is still up in the picture taken at the end
// of the run.
TEST_F(EconomyWindowTest, TheNameFormInThePictureShowsTheTypedName) {
    hr::test::BackedSession game(Options("shot"), BackendRoute::Http);
    Hands hands;
    hands.at = [&](Engine& e, SDL_Window* w, uint64_t f) {
        if (f == 150 && IsObjectActive(e, "User Name Panel")) Click(w, CentreOf(e, kField));
        if (f == 152) Type(w, "WWWWWW");
    };
    desktop::Options o;
    o.screenshot = dir / "name.png";
    o.frames = 160;
    ASSERT_EQ(desktop::Run(*game, &hands, o), 0);
    Picture shot;
    ASSERT_TRUE(shot.Load(o.screenshot));
    // The session outlives Run, so the rectangles are read from the scene as the last frame left
    // it, to match the picture.
    Engine& e = game->engine();
    Rect card = RectOf(e, std::string(kForm) + "/Card");
    Rect field = RectOf(e, kField);
    EXPECT_GT(shot.Count(card, Light), Area(card) / 2) << "the light card over the dimmed game";
    // Dark letters in the field's left half, where typed text starts; none in its right end.
    Rect left{field.x + 8, field.y + 8, field.w / 2, field.h - 16};
    // A strip 50 wide that stops 10 short of the field's right edge, keeping the border out of the
    // count. For a field from 100 to 400 it runs from 340 to 390; six letters should not reach
    // that far.
    Rect right{field.x + field.w - 60, field.y + 8, 50, field.h - 16};
    EXPECT_GT(shot.Count(left, Ink), 60) << "the typed letters";
    EXPECT_EQ(shot.Count(right, Ink), 0);
    Rect title = RectOf(e, std::string(kForm) + "/Card/Title");
    EXPECT_GT(shot.Count(title, Ink), 200) << "CHOOSE YOUR NAME";
}

TEST_F(EconomyWindowTest, TheHeaderTheWithdrawPanelAndANoticeInThePicture) {
    // Done before the session opens the folder, so that the game starts with a player who already
    // has a name and the click at frame 150 meets the header, not the name form.
    hr::test::MakeKnownPlayer(dir / "known", "Shown");
    hr::test::BackedSession game(Options("known"), BackendRoute::Http);
    bool panelUp = false, noticeUp = false;
    std::string fill, notice, sats, zelnar;
    Hands hands;
    hands.at = [&](Engine& e, SDL_Window* w, uint64_t f) {
        if (f == 150) Click(w, CentreOf(e, "UI/Menu/Header/Withdraw Button"));
        if (f == 156) {
            panelUp = IsObjectActive(e, "Withdraw Panel");
            // The panel and the header's badges are read before the Withdraw click, so they show
            // the balances with no notice up yet.
            fill =
                e.Find("Backend/Canvas/Withdraw Panel/Card/Fill Text")->GetComponent<Text>()->text;
            sats = e.Find("UI/Menu/Header/Sats Badge/Value")->GetComponent<Text>()->text;
            zelnar = e.Find("UI/Menu/Header/Zelnar Badge/Value")->GetComponent<Text>()->text;
            // Linked, as the account login will leave it; no sats to withdraw.
            ZBDLoginController::instance->LoggedIn = true;
            Click(w, CentreOf(e, "Backend/Canvas/Withdraw Panel/Card/Withdraw"));
        }
        if (f == 162) {
            noticeUp = IsObjectActive(e, "Notice");
            notice = e.Find("Backend/Canvas/Notice/Card/Message")->GetComponent<Text>()->text;
        }
    };
    desktop::Options o;
    o.screenshot = dir / "notice.png";
    // Four frames after the notice is read at 162, so it is still up in the picture.
    o.frames = 166;
    ASSERT_EQ(desktop::Run(*game, &hands, o), 0);
    EXPECT_TRUE(panelUp) << "the header's WITHDRAW opens the panel";
    EXPECT_EQ(fill, "0/200");
    EXPECT_EQ(sats, "0");
    EXPECT_EQ(zelnar, "0");
    EXPECT_TRUE(noticeUp);
    EXPECT_EQ(notice, "NOT ENOUGH BALANCE!");

    Picture shot;
    ASSERT_TRUE(shot.Load(o.screenshot));
    Engine& e = game->engine();
    Rect noticeCard = RectOf(e, "Backend/Canvas/Notice/Card");
    Rect message = RectOf(e, "Backend/Canvas/Notice/Card/Message");
    EXPECT_GT(shot.Count(noticeCard, Light), Area(noticeCard) / 3) << "the notice's card";
    EXPECT_GT(shot.Count(message, Ink), 300) << "its letters";
    // The withdraw panel's card around the notice, its balance line above it.
    Rect panelCard = RectOf(e, "Backend/Canvas/Withdraw Panel/Card");
    // Heights grow upwards, so y + h is a top edge. The strip starts 10 above the notice and ends
    // 10 below the panel's top: with the notice's top at 560 and the panel's at 700 it runs from
    // 570 to 690, 120 high.
    Rect above{panelCard.x + 20, noticeCard.y + noticeCard.h + 10, panelCard.w - 40,
               panelCard.y + panelCard.h - (noticeCard.y + noticeCard.h) - 20};
    // A lower bar than Light, since the panel lies dimmed behind the notice; it only has to stand
    // out from what is darker still.
    EXPECT_GT(shot.Count(above, [](const unsigned char* p) { return p[0] > 80; }), Area(above) / 3)
        << "the panel's card shows above the notice, dimmed";
    // The header at the top, dimmed under the panels: its badges are there, darker than a card.
    Rect header = RectOf(e, "UI/Menu/Header");
    EXPECT_EQ(shot.Count(header, Light), 0) << "nothing light shows through the dimming";
}

// Sats for the folder's player, straight through its embedded backend.
void CreditSats(const fs::path& dataDir, int amount) {
    // The credit goes through the backend as the folder's own player, using the bearer headers
    // handed to the lambda. The caller does this before it opens a session on the same folder.
    hr::test::AsFolderPlayer(
        dataDir, [&](hrtest::HttpTestClient& client, const hrtest::Headers& bearer) {
            nlohmann::json credit = {
                {"args", {{"amount", amount}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}}}};
            auto paid = client.Post("/v1/functions/UpdateBalance", bearer, credit.dump(),
                                    "application/json");
            ASSERT_TRUE(paid && paid->status == 200) << (paid ? paid->body : "no answer");
        });
}

// A warm yellow: the first channel is strongest, the second is high but below it, and the third is
// low. 230, 180, 60 passes; white fails on its third channel, so light text or a card is not
// counted as glow.
bool Glow(const unsigned char* p) {
    return p[0] > 170 && p[1] > 130 && p[2] < 110 && p[0] > p[1];
}

TEST_F(EconomyWindowTest, TheHeaderGlowsInThePictureWhileThePlayerHasSats) {
    struct Case {
        const char* folder;
        int sats;
    };
    // The player without sats is the control: the same band must hold no warm pixel at all, which
    // shows that the warm pixels in the first case come from the ring and not from the header's
    // own colours.
    for (const Case c : {Case{"rich", 100}, Case{"poor", 0}}) {
        SCOPED_TRACE(c.folder);
        hr::test::MakeKnownPlayer(dir / c.folder, std::string("Glow ") + c.folder);
        if (c.sats) CreditSats(dir / c.folder, c.sats);
        std::string shown;
        {
            // The inner block ends the session before the next case begins; the badge's text is
            // copied out to be compared afterwards.
            hr::test::BackedSession game(Options(c.folder), BackendRoute::Http);
            // The balance an earlier run fetched; the login takes the player's sats from it.
            game->engine().prefs().SetFloat(keys::BTC, float(c.sats));
            desktop::Options o;
            o.screenshot = dir / (std::string(c.folder) + ".png");
            o.frames = 150;
            ASSERT_EQ(desktop::Run(*game, nullptr, o), 0);
            shown = game->engine().Find(kHeaderSats)->GetComponent<Text>()->text;
            Picture shot;
            ASSERT_TRUE(shot.Load(o.screenshot));
            Rect header = RectOf(game->engine(), "UI/Menu/Header");
            // The ring runs just inside the header's edge; its top band holds no badge.
            Rect band{header.x + 20, header.y + header.h - 5, header.w - 40, 5};
            // For a header 540 wide the band is 500 by 5, or 2500 pixels, and the ring has to
            // colour more than 833 of them.
            int warm = shot.Count(band, Glow);
            if (c.sats)
                EXPECT_GT(warm, Area(band) / 3) << "the ring shows";
            else
                EXPECT_EQ(warm, 0) << "no ring without sats";
        }
        EXPECT_EQ(shown, std::to_string(c.sats));
    }
}

TEST_F(EconomyWindowTest, AWonLevelRaisesTheHeadersTokensAndItsAdvertClosesByItsControl) {
    hr::test::BackedSession game(Options("win"), BackendRoute::Http);
    Engine& engine = game->engine();
    // Set before the run starts, so that the level's advert already has the short countdown when
    // it is shown.
    static_cast<TestModeAdNetwork&>(AdNetwork::Of(engine)).settings().closeAfterSeconds = 1;
    std::vector<std::string> notes;
    // Notes are kept as "key: detail", the form in which the checks below spell them. The
    // subscription is declared after the list it writes to, so it is destroyed first.
    Subscription noted = engine.notable().Subscribe(
        [&](const std::string& k, const std::string& d) { notes.push_back(k + ": " + d); });
    // The whole note has to match, so "balance: ZLR 1" is not satisfied by a balance of 10.
    auto seen = [&](const std::string& note) {
        return std::find(notes.begin(), notes.end(), note) != notes.end();
    };
    // The bot names itself and plays; once the level has moved on, the player looks at the menu.
    BotDriver bot;
    std::string tokensShown;
    uint64_t advertUp = 0, advancedAt = 0;
    Hands hands;
    hands.at = [&](Engine& e, SDL_Window* w, uint64_t f) {
        // Three stages: the bot plays until the level has advanced, the frame of that is
        // remembered, and later the badge is read once. If the advance is noticed at frame 1200,
        // the earliest reading is at 1231, and only if the balance note has arrived too.
        if (!seen("level advanced: 1")) {
            bot.BeforeFrame(e);
        } else if (advancedAt == 0) {
            advancedAt = f;  // the balance may have come in before: the new menu shows it soon
        } else if (f > advancedAt + 30 && seen("balance: ZLR 1") && tokensShown.empty()) {
            tokensShown = e.Find("UI/Menu/Header/Zelnar Badge/Value")->GetComponent<Text>()->text;
        }
        // Keeps the first frame on which the advert is seen, with zero meaning not yet, so the
        // click is timed from its appearance and is sent once.
        if (screen::ShowingAdvert(e) && advertUp == 0) advertUp = f;
        // The close control answers once its second of countdown is over.
        if (advertUp && f == advertUp + 90)
            Click(w, screen::AdvertLayout::For(540, 960).close.Center());
        // The bot waits out the advert, then reads the win card before pressing on.
        if ((seen("advert closed: Interstitial_Android") && !tokensShown.empty()) || f > 4000) {
            // The run ends when the advert has closed and the badge has been read, in whichever
            // order they happen. The limit of 4000 frames stops a run that never gets there, and
            // the expectations below then say which step was missed.
            SDL_Event q{};
            q.type = SDL_QUIT;
            SDL_PushEvent(&q);
        }
    };
    ASSERT_EQ(desktop::Run(*game, &hands, desktop::Options{}), 0);
    EXPECT_TRUE(seen("name set: Bot Hoser")) << "typed into the form, confirmed";
    EXPECT_TRUE(seen("level won: Level 1"));
    EXPECT_TRUE(seen("credit: ZLR 1 Add Zelnar"));
    EXPECT_EQ(tokensShown, "1") << "the menu's header after the won level";
    EXPECT_NE(advertUp, 0u) << "the level's end showed the test advert";
    EXPECT_TRUE(seen("advert closed: Interstitial_Android")) << "its close control closed it";
}

}  // namespace
