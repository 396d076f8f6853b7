// Redeeming referral codes in the shipped game against its real server: a friend's code pays
// once and makes the player referred (also at the next start), a second press is refused with
// the server's words, and the player's own code and an unknown one are refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include "backend/backend_game_controller.hpp"
#include "level/level_loader.hpp"
#include "prefs/keys.hpp"
#include "rewards/referral_code_demo.hpp"
#include "rewards/shipped_game.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

// The redeemed panel sits beside the card and not under it, so its visibility has to be checked
// apart from the card's.
const std::string kCard = "Backend/Canvas/My Referral Code Panel/Card";
const std::string kRedeemGroup = kCard + "/Redeem Group";
const std::string kReferredGroup = kCard + "/Referred Group";
const std::string kRedeemed = "Backend/Canvas/My Referral Code Panel/Redeemed Referral Panel";

// A data folder stands for one player: the device id kept in it is what AskServer logs in with.
// Two games opened on the same folder are therefore one player before and after a restart.
class ReferralServerTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("hr_referral_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A leftover folder would bring back an earlier device id and its stored values; a folder
        // that is not there is no error.
        fs::remove_all(dir);
    }
    // Runs after the test's body, so the games local to the body are gone before their folder is
    // deleted.
    void TearDown() override { fs::remove_all(dir); }

    // The menu's refer-and-earn entry, a typed code and the redeem button.
    static void Redeem(test::ShippedGame& game, const std::string& code) {
        ASSERT_NE(GameManager::instance.Get(), nullptr);
        GameManager::instance->DisplayReferAndEarn();
        ASSERT_TRUE(game.Shown(kCard));
        // The text is set directly, but the press goes through Click, which demands an active,
        // interactable button. No frame is stepped here, so the caller has to Settle before
        // reading the outcome.
        game.Get<InputField>(kRedeemGroup + "/Code Field")->SetText(code);
        game.Click(kRedeemGroup + "/Redeem");
    }
    // Reads the text whether or not it is visible, which the first test needs: by then the redeem
    // group is already hidden.
    static std::string ErrorLine(test::ShippedGame& game) {
        return game.Get<Text>(kRedeemGroup + "/Error")->text;
    }
};

TEST_F(ReferralServerTest, AFriendsCodePaysOnceAndASecondPressIsRefusedWithTheServersWords) {
    std::string friendId;
    {
        // The scope ends this game before the next one opens the same folder.
        test::ShippedGame game(dir);
        friendId = test::MakeFriend(game.backend().url(), "friend-device", "Hosemaster");
        ASSERT_FALSE(friendId.empty());
        // The panel is still closed, so Shown would be false for both groups; activeSelf reads
        // each group's own switch.
        EXPECT_TRUE(game.Find(kRedeemGroup)->activeSelf()) << "not referred yet: the entry";
        EXPECT_FALSE(game.Find(kReferredGroup)->activeSelf());

        // Two presses before the first answer: two calls, each answered on its own.
        Redeem(game, friendId);
        game.Click(kRedeemGroup + "/Redeem");
        ASSERT_TRUE(game.Settle());
        EXPECT_TRUE(game.Shown(kRedeemed)) << "the granted badge opens the redeemed panel";
        EXPECT_TRUE(game.Shown(kReferredGroup));
        EXPECT_FALSE(game.Shown(kRedeemGroup));
        EXPECT_EQ(game.Get<Text>(kReferredGroup + "/Referrer")->text, "Hosemaster");
        EXPECT_EQ(ErrorLine(game), "You have already redeemed a referral code.");
        test::ServerPlayer me = test::AskServer(game.backend().url(), dir);
        EXPECT_EQ(me.sats, 50) << "the referral reward, paid once";
        // This is the locally stored balance, where the line before asks the server. A second
        // grant would have made it 100.
        EXPECT_EQ(game.engine().prefs().GetFloat(keys::BTC, 0), 50.0f)
            << "the balance was fetched after the answer";
        // 185 frames at 1/60 s are 3.08 s, just past the clearing time.
        game.Frames(185);
        EXPECT_EQ(ErrorLine(game), "") << "the refusal's line clears after 3 s";
    }
    // The next start reads the badge from the inventory.
    test::ShippedGame again(dir);
    // The constructor has already settled, so the inventory's answer is in.
    EXPECT_TRUE(again.Get<ReferralCodeDemo>("Backend")->wasReferralBageFound);
    EXPECT_EQ(again.Get<Text>(kReferredGroup + "/Referrer")->text, "Hosemaster");
    GameManager::instance->DisplayReferAndEarn();
    EXPECT_TRUE(again.Shown(kReferredGroup));
    EXPECT_FALSE(again.Shown(kRedeemGroup));
    EXPECT_EQ(test::AskServer(again.backend().url(), dir).sats, 50);
}

TEST_F(ReferralServerTest, TheOwnCodeAndAnUnknownCodeAreRefusedAndTheEntryStays) {
    test::ShippedGame game(dir);
    const std::string own = game.Get<ReferralCodeDemo>("Backend")->referralCode;
    // Stops the test on a mismatch, since the first case below would otherwise send a code that is
    // not the player's own.
    ASSERT_EQ(own, test::AskServer(game.backend().url(), dir).id)
        << "the own code is the backend id";
    EXPECT_EQ(game.Get<Text>(kCard + "/Code")->text, own);
    struct Case {
        std::string code, refusal;
    };
    // Both cases run in one game, so the second refusal also has to replace whatever line the
    // first one left.
    for (const Case& c : {Case{own, "You cannot redeem your own referral code."},
                          Case{"0000000000000000", "This referral code does not exist."}}) {
        SCOPED_TRACE(c.code);
        Redeem(game, c.code);
        ASSERT_TRUE(game.Settle());
        EXPECT_EQ(ErrorLine(game), c.refusal);
        EXPECT_TRUE(game.Shown(kRedeemGroup)) << "still offered";
        EXPECT_FALSE(game.Shown(kReferredGroup));
        EXPECT_FALSE(game.Shown(kRedeemed));
        // The next case needs this too, as Click refuses a button that is not interactable.
        EXPECT_TRUE(game.Get<Button>(kRedeemGroup + "/Redeem")->interactable);
    }
    EXPECT_EQ(test::AskServer(game.backend().url(), dir).sats, 0);
}

}  // namespace
