// The share panel's controls in the shipped game: both share intents with their exact texts,
// the refer-and-earn entry, the invited-friends locks, and a phone that cannot share.
#include <gtest/gtest.h>
#include <unistd.h>

#include "level/level_loader.hpp"
#include "platform/android.hpp"
#include "platform/url_opener.hpp"
#include "rewards/share_manager.hpp"
#include "rewards/shipped_game.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

using Extras = std::vector<std::pair<std::string, std::string>>;
const std::string kCard = "Backend/Canvas/Share Panel/Card";
// Written out here and not read from the game, so a changed address in the game makes the text
// checks fail.
const char* kStorePage = "https://play.google.com/store/apps/details?id=com.quilvexgames.hoserush";

// A phone whose activities do not start.
class NoActivityBridge : public RecordingAndroidBridge {
public:
    // Throws before anything is recorded. The game has to catch it, because an exception leaving
    // Click would fail the test.
    void StartActivity(const AndroidIntent&) override {
        throw AndroidException("ActivityNotFoundException: no activity for the intent");
    }
};

class ShareTest : public ::testing::Test {
protected:
    fs::path dir;
    // Borrowed: the installed bridge is owned by AndroidBridge, and Use points this at the newest
    // one.
    RecordingAndroidBridge* phone = nullptr;
    // Held by pointer so that SetUp can create it after the phone is installed and TearDown can
    // end it first.
    std::unique_ptr<test::ShippedGame> game;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("hr_share_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        Use(std::make_unique<RecordingAndroidBridge>());
        game = std::make_unique<test::ShippedGame>(dir);
        // Opens the share panel, without which Click would refuse the controls on its card.
        game->Click("UI/Menu/Header/Share Button");
    }
    void TearDown() override {
        // The game goes first, while its bridge and its data folder still exist; the folder is
        // removed last.
        game.reset();
        AndroidBridge::Install(std::make_unique<RecordingAndroidBridge>());
        fs::remove_all(dir);
    }
    void Use(std::unique_ptr<RecordingAndroidBridge> bridge) {
        // Has to come before the move, which leaves `bridge` empty.
        phone = bridge.get();
        AndroidBridge::Install(std::move(bridge));
    }
};

TEST_F(ShareTest, BothShareControlsSendTheirTextsAsPlainText) {
    game->Click(kCard + "/Share");
    game->Click(kCard + "/Send");
    // Stops here on a wrong count, since both entries are indexed below in the order of the
    // presses.
    ASSERT_EQ(phone->started.size(), 2u);
    const AndroidIntent& sheet = phone->started[0];
    EXPECT_EQ(sheet.action, "android.intent.action.SEND");
    EXPECT_EQ(sheet.type, "text/plain");
    // Compares the entire list, so an additional extra or a different order fails as well.
    EXPECT_EQ(sheet.extras,
              (Extras{{"EXTRA_TEXT", std::string("Hello, This is Hoserush\n\n") + kStorePage}}));
    EXPECT_EQ(sheet.chooserTitle, "Share via");
    const AndroidIntent& direct = phone->started[1];
    EXPECT_EQ(direct.action, "android.intent.action.SEND");
    EXPECT_EQ(direct.type, "text/plain");
    EXPECT_EQ(direct.extras,
              (Extras{{"EXTRA_SUBJECT", "Crestmarch Earn BTC"}, {"EXTRA_TEXT", kStorePage}}));
    EXPECT_EQ(direct.chooserTitle, "") << "straight to the sending apps, without a chooser";
    EXPECT_TRUE(game->Shown(kCard)) << "sharing leaves the panel open";
}

TEST_F(ShareTest, APhoneThatCannotShareLeavesAWarningAndTheGameRunning) {
    // Swaps the phone under a running game, so the presses have to reach the bridge installed now
    // and not the one from the start.
    Use(std::make_unique<NoActivityBridge>());
    LogCapture log;
    game->Click(kCard + "/Share");
    game->Click(kCard + "/Send");
    game->Frames(2);
    // One line for each of the two presses; the second press still works after the first has
    // failed.
    EXPECT_EQ(log.Count("ActivityNotFoundException"), 2);
    EXPECT_TRUE(game->Shown(kCard));
}

TEST_F(ShareTest, BothReferralEntriesOpenTheOwnCodePanelInPlaceOfTheirOwn) {
    struct Case {
        std::string panel, control;
    };
    // The share panel's, and the one that opens after a name is accepted.
    for (const Case& c :
         {Case{kCard, kCard + "/Refer"},
          Case{"Backend/Canvas/Referral Panel", "Backend/Canvas/Referral Panel/Enter Code"}}) {
        SCOPED_TRACE(c.control);
        // The first case leaves this panel open. Without closing it, the second case would pass
        // even if its button did nothing.
        game->Find("Backend/Canvas/My Referral Code Panel")->SetActive(false);
        // The source panel has to be open for its button to take a press.
        game->Find(c.panel)->SetActive(true);
        game->Frames(1);
        game->Click(c.control);
        game->Frames(1);
        EXPECT_TRUE(game->Shown("Backend/Canvas/My Referral Code Panel/Card"));
        EXPECT_FALSE(game->Shown(c.panel));
    }
}

TEST_F(ShareTest, TheMenusAddressEntryOpensWhatItIsGiven) {
    auto opener = std::make_unique<RecordingUrlOpener>();
    // Stays usable after the move because the engine then owns the opener.
    RecordingUrlOpener& opened = *opener;
    game->engine().SetUrlOpener(std::move(opener));
    ASSERT_TRUE(GameManager::instance->CallMethodWith("OpenURL", "https://hoserush.example/faq"));
    EXPECT_EQ(opened.opened, std::vector<std::string>{"https://hoserush.example/faq"});
}

TEST_F(ShareTest, EachRewardUnlocksOnceTheInvitedFriendsReachItsThreshold) {
    struct Case {
        int invited;  // -1: never stored
        std::vector<bool> locked;
    };
    // The case that was never stored has to come first, since nothing removes the number once a
    // later case has stored it. With 4 invited, the thresholds 1 and 3 are reached and 5 is not,
    // which gives {false, false, true}.
    const Case cases[] = {{-1, {true, true, true}},
                          {0, {true, true, true}},
                          {1, {false, true, true}},
                          {4, {false, false, true}},
                          {5, {false, false, false}}};
    ShareManager* share = game->Get<ShareManager>(kCard);
    ASSERT_NE(share, nullptr);
    // The table above only holds for these thresholds, so a change to them shows up here first.
    EXPECT_EQ(share->RewardSats, (std::vector<int>{1, 3, 5}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.invited);
        // Locks everything again, so that each case has to do its own unlocking and gains nothing
        // from the one before.
        for (int i = 1; i <= 3; ++i)
            game->Find(kCard + "/Reward " + std::to_string(i) + "/Lock")->SetActive(true);
        if (c.invited >= 0) game->engine().prefs().SetInt("TotalInvited", c.invited);
        game->Click(kCard + "/Check Rewards");
        // A number that was never stored counts as 0, which is what max(-1, 0) expects.
        EXPECT_EQ(game->Get<Text>(kCard + "/Invited/Count")->text,
                  std::to_string(std::max(c.invited, 0)));
        // The objects are numbered from 1 and the table from 0, so locked[0] belongs to "Reward
        // 1".
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(game->Shown(kCard + "/Reward " + std::to_string(i + 1) + "/Lock"),
                      c.locked[i])
                << "reward " << i + 1;
    }
}

}  // namespace
