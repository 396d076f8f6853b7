// The fortune wheel in the real window under Xvfb, with the game's own backend over loopback
// HTTP: the header's wheel button opens it, SPIN turns it, and the pictures mid-spin and at rest
// show each piece's colour where the wheel's turn puts it and the landed piece under the pointer.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/screen/advert_overlay.hpp"
#include "app/desktop/desktop.hpp"
#include "app/desktop/picture.hpp"
#include "app/desktop/window_hands.hpp"
#include "app/drivers.hpp"
#include "app/session.hpp"
#include "platform/platform.hpp"
#include "rewards/prize_tabs.hpp"
#include "rewards/wheel_game_controller.hpp"
#include "support/backed_session.hpp"

using namespace hr;
using namespace hr::FortuneWheel;
namespace fs = std::filesystem;

namespace {

using namespace hr::test;

using hr::test::Picture;

const std::string kCard = "Backend/Canvas/Lucky Wheel Panel/Card";

// Near a piece's colour (the renderer rounds to 8 bits; the backdrop does not cover the card).
bool NearColour(const unsigned char* p, Color c) {
    auto close = [](unsigned char v, float want) {
        return std::abs(int(v) - int(want * 255)) < 24;
    };
    return close(p[0], c.r) && close(p[1], c.g) && close(p[2], c.b);
}

class WheelWindowTest : public hr::test::WindowFolderTest {
protected:
    // A known player opens the wheel with the header's button, rigs it to land on `piece` and
    // presses SPIN; the picture is taken `framesAfterSpin` frames after the press (a screenshot
    // run steps 1/60 s a frame).
    struct Shot {
        Picture picture;
        bool opened = false;
        bool spinning = false;
        float angle = 0;  // the wheel's turn in the picture
        std::vector<Color> colours;
        Vec2 centre;
        bool popupShown = false;
        int chosenTab = -2;  // the prize tab standing out (0 COINS, 1 SATS, -1 none)
        Rect tabs[2];
    };
    Shot Spin(const std::string& folder, int piece, int framesAfterSpin) {
        Shot shot;
        hr::test::MakeKnownPlayer(dir / folder, "Wheel " + folder);
        SessionOptions so;
        so.dataDir = dir / folder;
        so.assetsDir = HOSERUSH_TEST_ASSETS;
        hr::test::BackedSession game(so, BackendRoute::Http);
        const uint64_t spinAt = 170;
        Hands hands;
        hands.at = [&](Engine& e, SDL_Window* w, uint64_t f) {
            if (f == 150) Click(w, RectOf(e, "UI/Menu/Header/Wheel Button").Center());
            if (f == 160) {
                shot.opened = IsObjectActive(e, "Lucky Wheel Panel");
                if (GameController* wheel = GameController::ins())
                    for (size_t i = 0; i < wheel->PiecesOfWheel.size(); ++i)
                        wheel->PiecesOfWheel[i].rewardChance = int(i) == piece ? 100 : -1;
            }
            if (f == spinAt && shot.opened) Click(w, RectOf(e, kCard + "/Spin").Center());
        };
        desktop::Options o;
        o.screenshot = dir / (folder + ".png");
        o.frames = int(spinAt) + framesAfterSpin;
        EXPECT_EQ(desktop::Run(*game, &hands, o), 0);
        EXPECT_TRUE(shot.picture.Load(o.screenshot));
        if (GameController* wheel = GameController::ins()) {
            shot.spinning = wheel->isStarted;
            shot.angle = wheel->WheelAngle();
            for (auto& p : wheel->PiecesOfWheel) shot.colours.push_back(p.backgroundColor);
            shot.centre = RectOf(game->engine(), kCard + "/Wheel").Center();
            shot.popupShown = IsObjectActive(game->engine(), "Reward Popup");
        }
        if (auto* tabs = game->engine().Find(kCard + "/Profile")->GetComponent<PrizeTabs>()) {
            shot.chosenTab = tabs->chosen();
            shot.tabs[0] = RectOf(game->engine(), kCard + "/Profile/Coins");
            shot.tabs[1] = RectOf(game->engine(), kCard + "/Profile/Sats");
        }
        return shot;
    }
    // Pixels of piece i's colour around the middle of its sector, as the wheel's turn puts it.
    static int PieceColourAt(const Shot& s, int piece, float radius = 120) {
        float a = (s.angle + 45.0f * float(piece) + 180.0f) * kDeg2Rad;
        Vec2 at{s.centre.x + radius * std::cos(a), s.centre.y + radius * std::sin(a)};
        Color c = s.colours[size_t(piece)];
        return s.picture.CountNear(at, 8, [c](const unsigned char* p) { return NearColour(p, c); });
    }
};

TEST_F(WheelWindowTest, MidSpinEveryPieceShowsItsColourWhereTheWheelHasTurnedIt) {
    Shot s = Spin("mid", 3, 90);
    ASSERT_TRUE(s.opened) << "the header's wheel button opens the wheel";
    ASSERT_TRUE(s.spinning) << "a second and a half into a five-second spin";
    ASSERT_EQ(s.colours.size(), size_t(kPieces));
    const int disc = int(kPi * 8 * 8);
    for (int piece = 0; piece < kPieces; ++piece) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        EXPECT_GT(PieceColourAt(s, piece), disc * 3 / 4);
    }
    // The colours turned with the wheel: where piece 1 would sit unturned, another one shows.
    Shot unturned = s;
    unturned.angle = 0;
    if (std::abs(std::remainder(s.angle, 360.0f)) > 30) {
        EXPECT_LT(PieceColourAt(unturned, 1), disc / 4);
    }
}

TEST_F(WheelWindowTest, AtRestTheLandedPieceSitsUnderThePointerBeforeItsPopupComes) {
    // The spin ends 5 s (300 frames) after the press; its popup comes 0.1 s (6 frames) later.
    Shot s = Spin("rest", 3, 303);
    ASSERT_TRUE(s.opened);
    EXPECT_FALSE(s.spinning);
    EXPECT_FALSE(s.popupShown) << "the picture falls between the landing and the popup";
    EXPECT_NEAR(std::remainder(s.angle - (-225.0f), 360.0f), 0, 1e-3f);
    ASSERT_EQ(s.colours.size(), size_t(kPieces));
    // Straight below the pointer (the top of the wheel) lies piece 3's colour.
    Color landed = s.colours[3];
    int under = s.picture.CountNear({s.centre.x, s.centre.y + 120}, 8,
                                    [landed](auto* p) { return NearColour(p, landed); });
    EXPECT_GT(under, int(kPi * 64) * 3 / 4);
    // The pointer's red above it.
    int red = s.picture.CountNear({s.centre.x, s.centre.y + 208}, 6, [](const unsigned char* p) {
        return p[0] > 190 && p[1] < 80 && p[2] < 80;
    });
    EXPECT_GT(red, 60);
    for (int piece = 0; piece < kPieces; ++piece) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        EXPECT_GT(PieceColourAt(s, piece), int(kPi * 64) * 3 / 4);
    }
    // Piece 3 pays sats: the SATS tab stands out in its purple, COINS is pale.
    EXPECT_EQ(s.chosenTab, 1);
    auto strong = [](Color c) { return [c](const unsigned char* p) { return NearColour(p, c); }; };
    const Rect& sats = s.tabs[1];
    const Rect& coins = s.tabs[0];
    EXPECT_GT(s.picture.Count(sats, strong({0.62f, 0.28f, 0.8f, 1})), int(sats.w * sats.h) / 2);
    EXPECT_LT(s.picture.Count(coins, strong({1.0f, 0.62f, 0.1f, 1})), int(coins.w * coins.h) / 4);
}

TEST_F(WheelWindowTest, WatchingTheAdvertForASatsPrizeCreditsItOnceAsTheAdvertShows) {
    hr::test::MakeKnownPlayer(dir / "advert", "Wheel advert");
    SessionOptions so;
    so.dataDir = dir / "advert";
    so.assetsDir = HOSERUSH_TEST_ASSETS;
    std::vector<std::string> notes;
    bool popupUp = false;
    {
        hr::test::BackedSession game(so, BackendRoute::Http);
        Subscription noted = game->engine().notable().Subscribe(
            [&](const std::string& k, const std::string& d) { notes.push_back(k + ": " + d); });
        Hands hands;
        hands.at = [&](Engine& e, SDL_Window* w, uint64_t f) {
            if (f == 150) Click(w, RectOf(e, "UI/Menu/Header/Wheel Button").Center());
            GameController* wheel = GameController::ins();
            if (f == 160 && wheel) {
                for (size_t i = 0; i < wheel->PiecesOfWheel.size(); ++i)
                    wheel->PiecesOfWheel[i].rewardChance = i == 7 ? 100 : -1;
                wheel->PiecesOfWheel[7].rewardCategory = RewardEnum::Money;
                wheel->PiecesOfWheel[7].rewardAmount = 50;
            }
            if (f == 170) Click(w, RectOf(e, kCard + "/Spin").Center());
            if (f == 490) {
                popupUp = IsObjectActive(e, "Reward Popup");
                if (popupUp)
                    Click(w,
                          RectOf(e, "Backend/Canvas/Lucky Wheel Panel/Reward Popup/Card/Watch Ad")
                              .Center());
            }
        };
        desktop::Options o;
        o.screenshot = dir / "advert.png";
        o.frames = 600;
        ASSERT_EQ(desktop::Run(*game, &hands, o), 0);
        EXPECT_TRUE(popupUp) << "the wheel landed on the sats piece and its popup came";
        EXPECT_NE(screen::ShowingAdvert(game->engine()), nullptr)
            << "the rewarded advert waits for the player's close";
        Picture shot;
        ASSERT_TRUE(shot.Load(o.screenshot));
        Rect band = screen::AdvertLayout::For(540, 960).banner;
        EXPECT_GT(
            shot.Count(
                band, [](const unsigned char* p) { return p[0] > 200 && p[1] > 170 && p[2] < 90; }),
            int(band.w * band.h) / 2)
            << "the advert's yellow band over the wheel";
    }
    EXPECT_EQ(std::count(notes.begin(), notes.end(), "wheel prize: sats 50"), 1);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), "advert shown: Rewarded_Android"), 1);
    EXPECT_EQ(std::count(notes.begin(), notes.end(), "credit: BTC 50 SPIN WHEEL"), 1)
        << "paid while the advert is still on screen";
    hr::test::AsFolderPlayer(dir / "advert", [&](hrtest::HttpTestClient& client,
                                                 const hrtest::Headers& bearer) {
        nlohmann::json ask = {{"args", {{"symbol", "BTC"}}}};
        auto got = client.Post("/v1/functions/GetBalance", bearer, ask.dump(), "application/json");
        ASSERT_TRUE(got && got->status == 200);
        EXPECT_EQ(nlohmann::json::parse(got->body)["result"]["data"], 50);
    });
}

}  // namespace
