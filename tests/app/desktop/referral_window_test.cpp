// The referral panel in the real window under Xvfb, with the game's own backend over loopback
// HTTP: reached from the header's share panel, the player's own code typed and refused with the
// server's words, and a friend's code redeemed into the referred group.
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
#include "platform/platform.hpp"
#include "rewards/referral_code_demo.hpp"
#include "rewards/shipped_game.hpp"
#include "support/backed_session.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

using namespace hr::test;

using hr::test::Picture;

// The limits on green set the colour: (230, 120, 40) is orange, while (230, 50, 40) is not and
// counts as red below.
bool Orange(const unsigned char* p) {
    return p[0] > 200 && p[1] > 80 && p[1] < 160 && p[2] < 90;
}
bool Red(const unsigned char* p) {
    return p[0] > 170 && p[1] < 90 && p[2] < 90;
}
int Area(const Rect& r) {
    return int(r.w * r.h);
}

// A missing object or text gives a string naming the path, so a wrong path shows up in the failed
// comparison instead of crashing the run.
std::string TextAt(Engine& e, const std::string& path) {
    GameObject* o = e.Find(path);
    Text* t = o ? o->GetComponent<Text>() : nullptr;
    return t ? t->text : "<no text at " + path + ">";
}

// The paths below are built from this one when the program starts, in the order they are written,
// so it has to stay above them.
const std::string kCard = "Backend/Canvas/My Referral Code Panel/Card";
const std::string kRedeemGroup = kCard + "/Redeem Group";
const std::string kReferredGroup = kCard + "/Referred Group";
const std::string kRedeemed = "Backend/Canvas/My Referral Code Panel/Redeemed Referral Panel";

// The header's share button, then the share panel's refer-and-earn, then a typed code redeemed.
void RedeemByHand(Engine& e, SDL_Window* w, uint64_t f, const std::string& code) {
    // Called on every frame, and each step fires on exactly one of them. Every click needs the
    // panel that the click before it opened, hence the gaps of four frames.
    if (f == 150) Click(w, CentreOf(e, "UI/Menu/Header/Share Button"));
    if (f == 154) Click(w, CentreOf(e, "Backend/Canvas/Share Panel/Card/Refer"));
    if (f == 158) Click(w, CentreOf(e, kRedeemGroup + "/Code Field"));
    if (f == 160) Type(w, code);
    // Return ends the edit before the button is pressed. The test that reads the field back does
    // so at frame 163, between the two.
    if (f == 162) Key(w, SDLK_RETURN);
    if (f == 164) Click(w, CentreOf(e, kRedeemGroup + "/Redeem"));
}

using ReferralWindowTest = hr::test::WindowFolderTest;

TEST_F(ReferralWindowTest, TheOwnCodeShowsAndTypingItBackIsRefusedInThePicture) {
    hr::test::MakeKnownPlayer(dir, "Pictured");
    // The id exists only once the player has been made, and it is read before the session takes
    // over the folder. The same string is typed as the code and expected on the panel.
    const std::string own = hr::test::PlayerIdOf(dir);
    ASSERT_FALSE(own.empty());
    hr::test::BackedSession game(hr::test::ShippedOptions(dir), BackendRoute::Http);
    std::string shownCode, typed, error;
    Hands hands;
    hands.at = [&](Engine& e, SDL_Window* w, uint64_t f) {
        RedeemByHand(e, w, f, own);
        // After Return at 162 and before the click on Redeem at 164, so the text is what was
        // typed, untouched by the server's answer.
        if (f == 163)
            typed = e.Find(kRedeemGroup + "/Code Field")->GetComponent<InputField>()->text;
        // 24 frames after the click on Redeem, to give the refusal time to come back, and two
        // before the picture, so texts and pixels describe the same state.
        if (f == 188) {
            shownCode = TextAt(e, kCard + "/Code");
            error = TextAt(e, kRedeemGroup + "/Error");
        }
    };
    desktop::Options o;
    o.screenshot = dir / "refused.png";
    o.frames = 190;
    ASSERT_EQ(desktop::Run(*game, &hands, o), 0);
    EXPECT_EQ(shownCode, own) << "the own code is the backend id";
    EXPECT_EQ(typed, own);
    EXPECT_EQ(error, "You cannot redeem your own referral code.");

    Picture shot;
    ASSERT_TRUE(shot.Load(o.screenshot));
    Engine& e = game->engine();
    Rect card = RectOf(e, kCard);
    EXPECT_GT(shot.Count(card, Light), Area(card) / 3) << "the light card over the dimmed game";
    EXPECT_GT(shot.Count(RectOf(e, kCard + "/Title"), Ink), 200) << "REFER AND EARN";
    EXPECT_GT(shot.Count(RectOf(e, kCard + "/Code"), Orange), 150) << "the code's letters";
    Rect field = RectOf(e, kRedeemGroup + "/Code Field");
    EXPECT_GT(shot.Count(field, Ink), 100) << "the typed code in the field";
    Rect redeem = RectOf(e, kRedeemGroup + "/Redeem");
    // The caption's letters take some of the button, so more than half of its area is asked for,
    // not all.
    EXPECT_GT(shot.Count(redeem, Orange), Area(redeem) / 2) << "the redeem button";
    EXPECT_GT(shot.Count(RectOf(e, kRedeemGroup + "/Error"), Red), 100) << "the refusal's line";
    // A refused code must leave the player in the redeem state.
    EXPECT_FALSE(IsObjectActive(e, "Referred Group"));
}

// The code goes through the same steps as in the refusal test. What differs is that it belongs to
// another account, so the redeemed panel comes up and has to be closed before the referred group
// can be seen.
TEST_F(ReferralWindowTest, AFriendsCodeOpensTheRedeemedPanelThenTheReferredGroupInThePicture) {
    hr::test::MakeKnownPlayer(dir, "Newcomer");
    std::string friendId;
    {
        // The block ends this backend before the session starts its own on the same folder, where
        // it finds the friend's account stored.
        Backend store;  // the friend plays on the same server, from a device of their own
        std::string why;
        ASSERT_TRUE(store.StartEmbedded(dir, why)) << why;
        friendId = hr::test::MakeFriend(store.url(), "friend-device", "Hosemaster");
    }
    // An empty id would be typed as an empty code, and the failure would then show up far from its
    // cause.
    ASSERT_FALSE(friendId.empty());
    hr::test::BackedSession game(hr::test::ShippedOptions(dir), BackendRoute::Http);
    bool redeemedUp = false;
    std::string referrer;
    Picture redeemedShot;
    Rect redeemedCard, redeemedTitle;
    Hands hands;
    hands.at = [&](Engine& e, SDL_Window* w, uint64_t f) {
        RedeemByHand(e, w, f, friendId);
        // The panel needs the server's answer, so it is looked for 20 frames after Redeem was
        // clicked. OK is clicked only if the panel is up, and `redeemedUp` reports it otherwise.
        if (f == 184) {
            redeemedUp = IsObjectActive(e, "Redeemed Referral Panel");
            if (redeemedUp) Click(w, CentreOf(e, kRedeemed + "/Card/OK"));
        }
        // 14 frames after OK, when the panel has closed, and two before the picture.
        if (f == 198) referrer = TextAt(e, kReferredGroup + "/Referrer");
    };
    desktop::Options o;
    o.screenshot = dir / "referred.png";
    o.frames = 200;
    ASSERT_EQ(desktop::Run(*game, &hands, o), 0);
    EXPECT_TRUE(redeemedUp) << "the granted badge opens the redeemed panel";
    EXPECT_EQ(referrer, "Hosemaster");

    Picture shot;
    ASSERT_TRUE(shot.Load(o.screenshot));
    Engine& e = game->engine();
    // The engine still holds the state of the last frame after the run, so these checks match the
    // picture.
    EXPECT_FALSE(IsObjectActive(e, "Redeemed Referral Panel")) << "OK closed it";
    EXPECT_FALSE(IsObjectActive(e, "Redeem Group"));
    Rect card = RectOf(e, kCard);
    EXPECT_GT(shot.Count(card, Light), Area(card) / 3);
    EXPECT_GT(shot.Count(RectOf(e, kReferredGroup + "/Prompt"), Ink), 150) << "REFERRED BY";
    EXPECT_GT(shot.Count(RectOf(e, kReferredGroup + "/Referrer"), Orange), 150)
        << "the friend's name";
    // Where the redeem button was, the card is plain: no orange button left.
    Rect below{card.x + 40, card.y + 140, card.w - 80, 60};
    // For a card at (50, 200) and 440 wide the strip is x 90 to 450 and y 340 to 400. A few stray
    // pixels are allowed, far fewer than a button would give.
    EXPECT_LT(shot.Count(below, Orange), 20);
}

}  // namespace
