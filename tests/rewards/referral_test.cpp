// The referral component on its own: locked until the inventory answers, the badge deciding
// between the redeem and the referred group, both forms of the redemption's answer, the error
// line's three seconds and the invitation on the clipboard.
#include <gtest/gtest.h>

#include "backend/backend_game_controller.hpp"
#include "platform/android.hpp"
#include "platform/platform.hpp"
#include "rewards/referral_code_demo.hpp"
#include "support/game_fixture.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

// The braces decide the JSON's shape: a list of pairs that begin with a string becomes an object,
// and the extra pair around it makes an array. So "components" is an array holding one object with
// the single key "type".
json Widget(const std::string& name, const std::string& type, bool active = true) {
    return {{"name", name}, {"active", active}, {"components", {{{"type", type}}}}};
}

// The smallest scene the component can work in. References to other objects are paths with a
// leading slash, while the tests look the same objects up without it. Only the badge name varies
// between tests.
json ReferralScene(const std::string& badgeName) {
    json demo = {{"type", "ReferralCodeDemo"},
                 {"redeem", "/Panel/Redeem Group/Redeem"},
                 {"inputReferralCode", "/Panel/Redeem Group/Field"},
                 {"myReferralCode", "/Panel/Code"},
                 {"referredBy", "/Panel/Referred Group/Referrer"},
                 {"redeemGroup", "/Panel/Redeem Group"},
                 {"referredGroup", "/Panel/Referred Group"},
                 {"redeemedReferralPanel", "/Redeemed"},
                 {"errorMsg", "/Panel/Redeem Group/Error"},
                 {"badgeName", badgeName}};
    // Shares the Backend object with the referral component. Its "/Main" panel is there so that
    // the tests can see it being hidden.
    json controller = {{"type", "BackendGameController"},
                       {"ReferralPanelMain", "/Main"},
                       {"MyRefrralCodePanel", "/Panel"}};
    json redeemGroup = {
        {"name", "Redeem Group"},
        {"children",
         {Widget("Redeem", "Button"), Widget("Field", "InputField"), Widget("Error", "Text")}}};
    json referredGroup = {{"name", "Referred Group"}, {"children", {Widget("Referrer", "Text")}}};
    // Only "Redeemed" is written as inactive. The two groups are not, so their being hidden at the
    // start has to come from the component.
    return {
        {"objects",
         {{{"name", "Backend"}, {"components", {controller, demo}}},
          {{"name", "Main"}},
          {{"name", "Panel"}, {"children", {Widget("Code", "Text"), redeemGroup, referredGroup}}},
          {{"name", "Redeemed"}, {"active", false}}}}};
}

// The annotation of a badge is the referrer's name, which ends up in the referred group's text.
InventoryItem Item(const std::string& id, const std::string& annotation,
                   const std::string& name = "Referral Badge") {
    InventoryItem item;
    item.itemId = id;
    item.annotation = annotation;
    item.displayName = name;
    return item;
}

class ReferralTest : public hr::test::GameFixture {
protected:
    // Borrowed from the loaded scene, null until Open has run and fetched anew by each Open.
    ReferralCodeDemo* demo = nullptr;

    // The scene file has to exist before the game loads it, and the one frame after loading comes
    // before any test touches the component. The tests then call its callbacks directly, so each
    // answer arrives exactly when a test gives it.
    void Open(const std::string& badgeName = "referralBadge") {
        WriteScene("game.json", ReferralScene(badgeName));
        Start();
        ASSERT_TRUE(LoadGame());
        Frames(1);
        demo = Get<ReferralCodeDemo>("Backend");
        ASSERT_NE(demo, nullptr);
    }
    // Looks at the object's own switch and ignores its parents, unlike ShippedGame::Shown. A child
    // of a hidden group can still count as shown here.
    bool Shown(const std::string& path) { return Find(path)->activeSelf(); }
    bool RedeemInteractive() { return Get<Button>("Panel/Redeem Group/Redeem")->interactable; }
    std::string TextAt(const std::string& path) { return Get<Text>(path)->text; }
    // The inventory answered with `items`: the redeem group for a player without the badge.
    void Unlock(std::vector<InventoryItem> items = {}) {
        // With no items there is no badge to find, so a bare Unlock() leads to the redeem group.
        InventoryResult r;
        r.items = std::move(items);
        demo->OnGetInventoryCallback(r);
    }
    // Plays the server's reply to a redemption. The shape of `result` selects the outcome: an
    // object with "errorDetails" is a refusal, an array is a list of granted items, and the tests
    // below cover what is neither.
    void Answer(json result, std::vector<FunctionLogLine> logs = {}) {
        FunctionResult r;
        r.name = "RedeemReferral";
        r.result = std::move(result);
        r.logs = std::move(logs);
        demo->OnRedeemReferralCodeCallback(r);
    }
};

TEST_F(ReferralTest, LockedFromTheStartUntilTheInventoryAnswers) {
    Open();
    EXPECT_FALSE(Shown("Panel/Redeem Group"));
    EXPECT_FALSE(Shown("Panel/Referred Group"));
    EXPECT_FALSE(Shown("Main")) << "each group switch hides the controller's referral panel";
    EXPECT_FALSE(RedeemInteractive());

    // A refused inventory read is logged in one text and leaves everything locked.
    LogCapture log;
    demo->OnApiCallError({409, "refused", "No inventory for you."});
    // The whole text, line breaks included, has to be found at Error level.
    EXPECT_TRUE(
        log.Contains(LogLevel::Error, "HTTP:409\n ERROR:refused -- No inventory for you.\n \n"));
    EXPECT_FALSE(Shown("Panel/Redeem Group"));
    EXPECT_FALSE(RedeemInteractive());
}

TEST_F(ReferralTest, TheBadgeInTheInventoryDecidesBetweenRedeemAndReferred) {
    struct Case {
        const char* what;
        std::string badgeName;
        std::vector<InventoryItem> items;
        bool referred;
        std::string referredBy;
    };
    const Case cases[] = {
        {"an empty inventory", "referralBadge", {}, false, ""},
        {"the badge", "referralBadge", {Item("referralBadge", "Hosemaster")}, true, "Hosemaster"},
        {"two badges: the last one wins",
         "referralBadge",
         {Item("referralBadge", "First"), Item("helmet", "Other"), Item("referralBadge", "Last")},
         true,
         "Last"},
        {"another badge name in the scene: the old badge does not count",
         "goldBadge",
         {Item("referralBadge", "Hosemaster")},
         false,
         ""},
        {"another badge name in the scene: its own badge counts",
         "goldBadge",
         {Item("referralBadge", "Hosemaster"), Item("goldBadge", "Gilda")},
         true,
         "Gilda"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Loads a fresh scene for each case, because the badge name is part of the scene and the
        // previous case's groups must not carry over.
        Open(c.badgeName);
        // The start has already hidden this panel. Showing it again makes the check below prove
        // that the inventory's answer hides it too.
        Find("Main")->SetActive(true);
        Unlock(c.items);
        EXPECT_EQ(demo->wasReferralBageFound, c.referred);
        EXPECT_EQ(Shown("Panel/Referred Group"), c.referred);
        EXPECT_EQ(Shown("Panel/Redeem Group"), !c.referred);
        EXPECT_EQ(TextAt("Panel/Referred Group/Referrer"), c.referredBy);
        // The button is unlocked even for a referred player, who cannot reach it because its group
        // is hidden.
        EXPECT_TRUE(RedeemInteractive());
        EXPECT_FALSE(Shown("Main"));
        // The full list is kept and not just the badges: the case with two badges and a helmet
        // leaves 3 items.
        EXPECT_EQ(demo->inventory.size(), c.items.size());
    }
}

TEST_F(ReferralTest, ARefusalShowsTheBackendsTextForThreeSecondsAndKeepsTheGroups) {
    Open();
    Unlock();
    Answer({{"errorDetails", "You have already redeemed a referral code."}});
    EXPECT_EQ(TextAt("Panel/Redeem Group/Error"), "You have already redeemed a referral code.");
    EXPECT_TRUE(Shown("Panel/Redeem Group"));
    EXPECT_FALSE(Shown("Panel/Referred Group"));
    EXPECT_FALSE(Shown("Redeemed"));
    Frames(170);  // 2.83 s of game time
    EXPECT_EQ(TextAt("Panel/Redeem Group/Error"), "You have already redeemed a referral code.");
    // 170 + 12 = 182 frames are 3.03 s, so the line has to clear between 2.83 s and here.
    Frames(12);
    EXPECT_EQ(TextAt("Panel/Redeem Group/Error"), "");

    // Two messages a second apart: the first one's clearing takes the second away too.
    Answer({{"errorDetails", "first"}});
    Frames(60);
    // A newer message does not restart or cancel the clearing already under way. At the check 60 +
    // 125 = 185 frames have passed since the first message (3.08 s) but only 125 since the second
    // (2.08 s), and the text is gone.
    Answer({{"errorDetails", "second"}});
    Frames(125);
    EXPECT_EQ(TextAt("Panel/Redeem Group/Error"), "") << "3 s after the first message";
}

TEST_F(ReferralTest, GrantedItemsJoinTheInventoryAndMoveThePlayerToReferred) {
    Open();
    // Starting with one item shows that granted items are added to the inventory and do not
    // replace it.
    Unlock({Item("helmet", "", "Helmet")});
    LogCapture log;
    // The second item has no "annotation", which must not keep the list from being read. The log
    // line given at the end is the server function's own and is expected in the game's log as
    // well.
    Answer(json::array({{{"item_id", "referralBadge"},
                         {"annotation", "Hosemaster"},
                         {"display_name", "Referral Badge"}},
                        {{"item_id", "welcomePack"}, {"display_name", "Welcome Pack"}}}),
           {{"info", "referred by 50E2DEA74816E458; granted referralBadge"}});
    EXPECT_TRUE(log.Contains("SUCCESS!...\nYou Just Recieved:"));
    // Items are listed by display name, in the order of the answer.
    EXPECT_TRUE(log.Contains("\t Referral Badge \n\t Welcome Pack \n"));
    EXPECT_TRUE(log.Contains("referred by 50E2DEA74816E458; granted referralBadge"));
    // One helmet and two granted items make 3, with the new ones at the end: the badge at index 1,
    // the welcome pack at index 2.
    ASSERT_EQ(demo->inventory.size(), 3u);
    EXPECT_EQ(demo->inventory[2].itemId, "welcomePack");
    EXPECT_TRUE(Shown("Panel/Referred Group"));
    EXPECT_FALSE(Shown("Panel/Redeem Group"));
    // The name comes from the granted badge itself; no second inventory answer is given in this
    // test.
    EXPECT_EQ(TextAt("Panel/Referred Group/Referrer"), "Hosemaster");
    EXPECT_TRUE(Shown("Redeemed"));
    EXPECT_EQ(TextAt("Panel/Redeem Group/Error"), "") << "a redemption shows no error";
}

TEST_F(ReferralTest, AnswersThatReadNeitherWayAreOnlyLogged) {
    struct Case {
        const char* what;
        json result;
        const char* line;  // nullptr: nothing about the answer is logged
        LogLevel level;
    };
    // A default json() is null and stands for an answer without a result. It is silent, while a
    // number or a text is an error and an empty list is plain information.
    const Case cases[] = {
        {"no function result", json(), nullptr, LogLevel::Info},
        {"a number", json(5), "An error occured when attemtpting to deserialize the granted items.",
         LogLevel::Error},
        {"a text", json("granted"),
         "An error occured when attemtpting to deserialize the granted items.", LogLevel::Error},
        {"an empty list", json::array(), "No items granted.", LogLevel::Info},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        Unlock();
        // Opened after Unlock so that lines from loading and unlocking are not captured; the check
        // for an empty log depends on it.
        LogCapture log;
        Answer(c.result);
        if (c.line) {
            EXPECT_TRUE(log.Contains(c.level, c.line));
        } else {
            EXPECT_TRUE(log.Lines().empty());
        }
        // None of these answers may move the player out of the redeem group, open the panel or
        // write an error line.
        EXPECT_TRUE(Shown("Panel/Redeem Group"));
        EXPECT_FALSE(Shown("Panel/Referred Group"));
        EXPECT_FALSE(Shown("Redeemed"));
        EXPECT_EQ(TextAt("Panel/Redeem Group/Error"), "");
    }
}

TEST_F(ReferralTest, TheLoginGivesTheOwnCodeAndTheInvitationCarriesIt) {
    auto bridge = std::make_unique<RecordingAndroidBridge>();
    // Taken before the bridge is moved away, and used only while this bridge is the installed one.
    RecordingAndroidBridge& phone = *bridge;
    AndroidBridge::Install(std::move(bridge));
    Open();
    LoginResult login;
    login.playerId = "50E2DEA74816E458";
    // One login result supplies both the code shown on the panel and the code inside the
    // invitation.
    demo->OnLoginCallback(login);
    EXPECT_EQ(TextAt("Panel/Code"), "50E2DEA74816E458");
    ASSERT_TRUE(demo->CallMethod("CopyToClipBoard"));
    // Compared as a whole, so any change to the wording, the line breaks or the place of the code
    // fails here.
    EXPECT_EQ(phone.clipboard,
              "Install Hoserush now and earn 50 satoshi! Use my referral code on sign up and "
              "claim reward.\n"
              "Referral code: 50E2DEA74816E458\n"
              "Available now on Android: "
              "https://play.google.com/store/apps/details?id=com.quilvexgames.hoserush\n"
              "Coming Soon on iOS");
    // The installed bridge outlives the test, so a new one keeps this clipboard text away from
    // later tests.
    AndroidBridge::Install(std::make_unique<RecordingAndroidBridge>());
}

}  // namespace
