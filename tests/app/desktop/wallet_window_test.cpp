// The wallet screen in the real window under Xvfb, with the game's own backend and its wallet
// stand-in over loopback HTTP: real clicks open the screen and press CONNECT WALLET, the test
// plays the browser's part of the connect, types an amount with the keyboard and presses
// WITHDRAW. Pictures of the connect, withdraw and message states with pixel and text checks.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "app/desktop/desktop.hpp"
#include "app/desktop/picture.hpp"
#include "app/desktop/window_hands.hpp"
#include "app/drivers.hpp"
#include "app/session.hpp"
#include "platform/deep_links.hpp"
#include "platform/platform.hpp"
#include "platform/url_opener.hpp"
#include "prefs/keys.hpp"
#include "support/backed_session.hpp"
#include "wallet/wallet_links.hpp"
#include "wallet/wallet_service.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

using namespace hr::test;

using hr::test::Picture;

// Cuts the product down to whole pixels, so the tests can ask for a share of a rectangle instead
// of a fixed count.
int Area(const Rect& r) {
    return int(r.w * r.h);
}

// The browser's part of the connect: the wallet's page, its form, and the address it sends
// the browser back to.
std::string PlayBrowser(const std::string& url, const std::string& email) {
    auto slash = url.find('/', url.find("://") + 3);
    hrtest::HttpTestClient http(url.substr(0, slash));
    auto sent = http.Post(url.substr(slash), "email=" + PercentEncode(email),
                          "application/x-www-form-urlencoded");
    // The redirect is read and not followed, since its Location is what the caller hands to the
    // app as a deep link. No answer, or any status but 302, gives an empty string.
    return sent && sent->status == 302 ? sent->Header("Location") : std::string();
}

bool Navy(const unsigned char* p) {  // the card's background from the wallet settings
    return p[0] < 40 && p[1] < 45 && p[2] > 30 && p[2] < 70 && p[2] > p[0];
}
// Bytes 0, 1 and 2 are red, green and blue. Blue wants green below 160 and blue above 200, while
// Green wants green above blue, so no pixel counts as both. The zero counts in the tests lean on
// that.
bool Blue(const unsigned char* p) {  // CONNECT WALLET
    return p[2] > 200 && p[0] < 100 && p[1] > 100 && p[1] < 160;
}
// The lead of 40 over red keeps out greys and yellows: (160, 190, 90) fails, (100, 190, 90)
// passes.
bool Green(const unsigned char* p) {  // WITHDRAW, and the account's e-mail address
    return p[1] > 140 && p[0] < 170 && p[1] > p[0] + 40 && p[1] > p[2];
}
bool Orange(const unsigned char* p) {  // the title and the app button's face
    return p[0] > 200 && p[1] > 80 && p[1] < 200 && p[2] < 110;
}

const std::string kCard = "Zelnar Wallet/Screen/Withdraw Panel/Card";
const std::string kMessage = "Zelnar Wallet/Screen/Message Panel";

// The stages build on each other: Withdraw includes connecting, and Message adds the press on
// WITHDRAW.
enum class Stage { Connect, Withdraw, Message };

class WalletWindowTest : public hr::test::WindowFolderTest {
protected:
    void SetUp() override {
        WindowFolderTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked here before the folder is used.
        if (HasFatalFailure()) return;
        hr::test::MakeKnownPlayer(dir / "player", "Wallet Shown");
        // Credits the player on the backend with 100 once, before any run; Play sets the local BTC
        // figure to the same 100.
        hr::test::AsFolderPlayer(dir / "player", [](hrtest::HttpTestClient& c,
                                                    const hrtest::Headers& b) {
            nlohmann::json credit = {
                {"args", {{"amount", 100}, {"type", "SPIN WHEEL"}, {"symbol", "BTC"}}}};
            auto paid = c.Post("/v1/functions/UpdateBalance", b, credit.dump(), "application/json");
            ASSERT_TRUE(paid && paid->status == 200) << (paid ? paid->body : "no answer");
        });
    }

    // One run of the window up to `stage`, its picture in `shot`; what the screen said in `texts`.
    struct Run {
        Picture shot;
        std::map<std::string, std::string> texts;
        std::map<std::string, Rect> rects;
        // screenUp is sampled during the run, at frame 153, and connectedShown after it has ended.
        bool screenUp = false, connectedShown = false;
    };
    Run Play(Stage stage) {
        Run run;
        SessionOptions so;
        so.dataDir = dir / "player";
        so.assetsDir = HOSERUSH_TEST_ASSETS;
        hr::test::BackedSession game(so, BackendRoute::Http);
        Engine& engine = game->engine();
        WalletService::Of(engine).SetApiKey(game.backend.walletApiKey());
        auto recorder = std::make_unique<RecordingUrlOpener>();
        // The engine takes ownership below, so this plain pointer is kept to read the opened
        // addresses while the engine still holds the recorder.
        RecordingUrlOpener* opener = recorder.get();
        engine.SetUrlOpener(std::move(recorder));
        engine.prefs().SetFloat(keys::BTC, 100);
        uint64_t answered = 0;
        Hands hands;
        // Input is keyed to exact frame numbers, with gaps of two or three frames so that one
        // action can take effect before the next relies on it: menu 150, connect 153, browser's
        // return 156, amount field 158, digits 160, Return 162, WITHDRAW 164. The captured locals
        // outlive the callback's use, because desktop::Run returns before Play does.
        hands.at = [&](Engine& e, SDL_Window* w, uint64_t f) {
            if (f == 150) Click(w, CentreOf(e, "UI/Menu/Wallet Button"));
            if (f == 153) {
                run.screenUp = IsObjectActive(e, "Screen");
                if (stage != Stage::Connect)
                    Click(w, CentreOf(e, kCard + "/Connection Panel/Connect"));
            }
            // The emptiness check guards back(): if the connect press opened no address, the
            // return is skipped and the later checks report it.
            if (f == 156 && stage != Stage::Connect && !opener->opened.empty())
                DeepLinks::Of(e).Deliver(PlayBrowser(opener->opened.back(), "hose@example.com"));
            if (f == 158 && stage != Stage::Connect) Click(w, CentreOf(e, kCard + "/Amount"));
            if (f == 160 && stage != Stage::Connect) Type(w, "20");
            if (f == 162 && stage != Stage::Connect) Key(w, SDLK_RETURN);
            if (f == 164 && stage == Stage::Message) Click(w, CentreOf(e, kCard + "/Web Withdraw"));
            // The reply comes at no fixed frame, so the panel is polled on each call and the first
            // frame that shows it is kept; 0 means not yet.
            if (stage == Stage::Message && !answered && IsObjectActive(e, "Message Panel"))
                answered = f;
        };
        desktop::Options o;
        o.screenshot = dir / "wallet.png";
        // 166 frames end just after the last scheduled input. The Message stage gets 240, leaving
        // 76 frames after the press at 164 for the reply to arrive and be drawn.
        o.frames = stage == Stage::Message ? 240 : 166;
        // Play returns a value, so it can't use the ASSERT macros, which need a void function;
        // failures here are recorded and the run goes on.
        EXPECT_EQ(desktop::Run(*game, &hands, o), 0);
        EXPECT_TRUE(run.shot.Load(o.screenshot));
        for (const char* text : {"/Email", "/Amount", "/Title"})
            if (GameObject* g = engine.Find(kCard + text)) {
                if (auto* t = g->GetComponent<Text>()) run.texts[text] = t->text;
                // Read after Text, so an object with both components reports what its input field
                // holds.
                if (auto* i = g->GetComponent<InputField>()) run.texts[text] = i->text;
            }
        for (const char* text : {"/Card/Header", "/Card/Body"})
            run.texts[text] = engine.Find(kMessage + text)->GetComponent<Text>()->text;
        for (const std::string& path :
             {kCard, kCard + "/Title", kCard + "/Email", kCard + "/Web Withdraw", kCard + "/Amount",
              kCard + "/App Withdraw Rim/App Withdraw", kMessage + "/Card",
              kMessage + "/Card/Header"}) {
            Rect r;
            GameObject* g = engine.Find(path);
            // Hidden objects get no entry, so looking one up later yields a default Rect.
            if (g && g->activeInHierarchy() && ScreenRectOf(*g, r)) run.rects[path] = r;
        }
        // Where the connect panel was, whether it shows or not.
        GameObject* connect = engine.Find(kCard + "/Connection Panel");
        // Despite the name, this is true when the panel is hidden. It has to be read before the
        // next line switches the panel on.
        run.connectedShown = connect && !connect->activeInHierarchy();
        // The panel is activated so that its rectangle can be measured. The screenshot is already
        // saved, so this can't alter the picture.
        connect->SetActive(true);
        ScreenRectOf(*connect, run.rects["connect"]);
        if (stage == Stage::Message) {
            EXPECT_NE(answered, 0u) << "the withdrawal was answered";
        }
        return run;
    }
};

TEST_F(WalletWindowTest, TheConnectWithdrawAndMessageStatesInThePicture) {
    {
        SCOPED_TRACE("connect");
        Run run = Play(Stage::Connect);
        EXPECT_TRUE(run.screenUp) << "the menu's ZELNAR WALLET opens the screen";
        EXPECT_FALSE(run.connectedShown);
        Rect card = run.rects[kCard];
        EXPECT_GT(run.shot.Count(card, Navy), Area(card) / 5) << "the themed card";
        // The panel is larger than its button, so an eighth of its area in blue is enough.
        EXPECT_GT(run.shot.Count(run.rects["connect"], Blue), Area(run.rects["connect"]) / 8)
            << "CONNECT WALLET over the web withdrawal";
        EXPECT_EQ(run.shot.Count(run.rects["connect"], Green), 0) << "WITHDRAW stays hidden";
        EXPECT_GT(run.shot.Count(run.rects[kCard + "/Title"], Orange), 150)
            << "ZELNAR WALLET in the title's colour";
        Rect app = run.rects[kCard + "/App Withdraw Rim/App Withdraw"];
        EXPECT_GT(run.shot.Count(app, Orange), Area(app) / 2) << "SEND TO WALLET APP";
    }
    {
        SCOPED_TRACE("withdraw");
        Run run = Play(Stage::Withdraw);
        EXPECT_TRUE(run.connectedShown) << "the connect panel went with the return";
        EXPECT_EQ(run.texts["/Email"], "hose@example.com");
        EXPECT_EQ(run.texts["/Amount"], "20") << "typed with the keyboard";
        Rect email = run.rects[kCard + "/Email"];
        EXPECT_GT(run.shot.Count(email, Green), 100) << "the account's address in the picture";
        Rect button = run.rects[kCard + "/Web Withdraw"];
        EXPECT_GT(run.shot.Count(button, Green), Area(button) / 2) << "WITHDRAW in view";
        // The same rectangle that had to be blue in the connect run must now hold no blue at all,
        // which is why Play measures the panel even when it is hidden.
        EXPECT_EQ(run.shot.Count(run.rects["connect"], Blue), 0);
        Rect amount = run.rects[kCard + "/Amount"];
        // Both strips are inset by 8 at top and bottom to stay clear of the field's edges. In a
        // field 200 wide, `typed` spans 6 to 66 and `rest` spans 100 to 190, so the two digits
        // must show at the left and leave the right half empty.
        Rect typed{amount.x + 6, amount.y + 8, 60, amount.h - 16};
        Rect rest{amount.x + amount.w / 2, amount.y + 8, amount.w / 2 - 10, amount.h - 16};
        EXPECT_GT(run.shot.Count(typed, Ink), 40) << "the typed digits at the field's start";
        EXPECT_EQ(run.shot.Count(rest, Ink), 0);
    }
    {
        SCOPED_TRACE("message");
        Run run = Play(Stage::Message);
        EXPECT_EQ(run.texts["/Card/Header"], "Transaction Status");
        // The 20 is the amount typed at frame 160, carried through the withdrawal into the
        // message.
        EXPECT_EQ(run.texts["/Card/Body"], "Sending 20 sats to your wallet.");
        Rect card = run.rects[kMessage + "/Card"];
        EXPECT_GT(run.shot.Count(card, Light), Area(card) / 3) << "the message box's card";
        // Letters cover little of their box, so the header is held to a fixed pixel count, where
        // the card is held to a third of its area.
        EXPECT_GT(run.shot.Count(run.rects[kMessage + "/Card/Header"], Ink), 200)
            << "its header's letters";
    }
}

}  // namespace
