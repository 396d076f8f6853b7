// The follow link in the shipped game's share panel against the real server: opening it pays
// 10 sats at the next focus change and never again on this device, also after a restart; a
// follow the server has already is a success; a focus change without a visit and a link that
// does not reward pay nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/url_opener.hpp"
#include "prefs/keys.hpp"
#include "rewards/open_url.hpp"
#include "rewards/shipped_game.hpp"

using namespace hr;
namespace fs = std::filesystem;

namespace {

const std::string kCard = "Backend/Canvas/Share Panel/Card";
const std::string kFollow = kCard + "/Follow";
const std::string kCheck = kFollow + "/Check";

class FollowTest : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("hr_follow_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The header's share button opens the panel; the opener remembers what was opened.
    static RecordingUrlOpener& OpenPanel(test::ShippedGame& game) {
        auto opener = std::make_unique<RecordingUrlOpener>();
        RecordingUrlOpener& recorder = *opener;
        game.engine().SetUrlOpener(std::move(opener));
        game.Click("UI/Menu/Header/Share Button");
        game.Frames(1);  // a finger takes longer than a frame to reach the link
        EXPECT_TRUE(game.Shown(kCard));
        return recorder;
    }
    // The player leaves for the link and comes back.
    static void LeaveAndReturn(test::ShippedGame& game) {
        game.engine().NotifyFocus(false);
        ASSERT_TRUE(game.Settle());
        game.engine().NotifyFocus(true);
        ASSERT_TRUE(game.Settle());
    }
};

TEST_F(FollowTest, OpeningTheLinkPaysTenSatsOnceAndTheCheckMarkStays) {
    std::string url;
    {
        test::ShippedGame game(dir);
        RecordingUrlOpener& opened = OpenPanel(game);
        OpenUrl* link = game.Get<OpenUrl>(kFollow);
        ASSERT_NE(link, nullptr);
        url = link->url;
        EXPECT_FALSE(game.Shown(kCheck));

        LogCapture log;
        game.Click(kFollow);
        ASSERT_EQ(opened.opened, std::vector<std::string>{url});
        game.engine().NotifyFocus(false);
        ASSERT_TRUE(game.Settle());
        EXPECT_EQ(test::AskServer(game.backend().url(), dir).sats, 10)
            << "paid as the player leaves";
        EXPECT_EQ(game.engine().prefs().GetInt(url, 0), 1);
        EXPECT_FALSE(game.Shown(kCheck));
        EXPECT_TRUE(log.Contains("Follow Success"));
        EXPECT_EQ(game.engine().prefs().GetFloat(keys::BTC, 0), 10.0f)
            << "fetched after the follow";
        game.engine().NotifyFocus(true);
        game.Frames(1);
        EXPECT_TRUE(game.Shown(kCheck)) << "shown on the return";
        EXPECT_TRUE(log.Contains("Share Reward: Already Granted"));

        game.Click(kFollow);
        LeaveAndReturn(game);
        EXPECT_EQ(log.Count("Share Reward: Granted"), 1);
        EXPECT_EQ(test::AskServer(game.backend().url(), dir).sats, 10);

        game.Click(kCard + "/More Games");
        EXPECT_EQ(opened.opened.back(), link->moreGamesURL);
        EXPECT_EQ(test::AskServer(game.backend().url(), dir).sats, 10) << "more games pays nothing";
    }
    // The flag is kept across runs: the check mark is there at once, a visit pays nothing.
    test::ShippedGame again(dir);
    OpenPanel(again);
    EXPECT_TRUE(again.Shown(kCheck));
    again.Click(kFollow);
    LeaveAndReturn(again);
    EXPECT_EQ(test::AskServer(again.backend().url(), dir).sats, 10);
}

// The flag lives on the device; a player whose flag is gone (the data cleared, the same device)
// is paid again, and the backend, which has the follow already, answers it as a success.
TEST_F(FollowTest, AFollowTheBackendHasAlreadyIsNoFailure) {
    std::string url;
    {
        test::ShippedGame game(dir);
        OpenPanel(game);
        url = game.Get<OpenUrl>(kFollow)->url;
        game.Click(kFollow);
        LeaveAndReturn(game);
    }
    test::ShippedGame again(dir);
    again.engine().prefs().DeleteKey(url);
    OpenPanel(again);
    LogCapture log;
    again.Click(kFollow);
    LeaveAndReturn(again);
    EXPECT_EQ(log.Count("Share Reward: Granted"), 1);
    EXPECT_TRUE(log.Contains("Follow Success"));
    EXPECT_FALSE(log.Contains("Follow Failed"));
    EXPECT_EQ(test::AskServer(again.backend().url(), dir).sats, 20);
    EXPECT_EQ(again.engine().prefs().GetFloat(keys::BTC, 0), 20.0f) << "fetched after the follow";
}

TEST_F(FollowTest, NoVisitOrALinkThatDoesNotRewardPaysNothing) {
    struct Case {
        const char* what;
        bool visit, rewarding;
    };
    for (Case c : {Case{"focus changes without a visit", false, true},
                   Case{"a link that does not reward", true, false}}) {
        SCOPED_TRACE(c.what);
        fs::path folder = dir / (c.visit ? "visit" : "none");
        test::ShippedGame game(folder);
        RecordingUrlOpener& opened = OpenPanel(game);
        OpenUrl* link = game.Get<OpenUrl>(kFollow);
        link->isRewarding = c.rewarding;
        if (c.visit) game.Click(kFollow);
        EXPECT_EQ(opened.opened.size(), c.visit ? 1u : 0u);
        LeaveAndReturn(game);
        LeaveAndReturn(game);
        EXPECT_EQ(test::AskServer(game.backend().url(), folder).sats, 0);
        EXPECT_FALSE(game.engine().prefs().HasKey(link->url));
        EXPECT_FALSE(game.Shown(kCheck));
    }
}

}  // namespace
