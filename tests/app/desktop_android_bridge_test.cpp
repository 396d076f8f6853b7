// The desktop's Android bridge in the shipped game scene: the package check from the settings,
// a share that lands on the clipboard with a notice, an activity's address handed to the URL
// opener, and the wallet maker's launcher as a logged stand-in that keeps its arguments out of
// the log.
#include <gtest/gtest.h>

#include "app/desktop_android_bridge.hpp"
#include "platform/app_settings.hpp"
#include "platform/platform.hpp"
#include "platform/url_opener.hpp"
#include "scenes/game_setup.hpp"
#include "wallet/wallet_links.hpp"

using namespace hr;

namespace {

// Each test calls Open to get a running game scene with a desktop bridge built from its settings,
// drives the bridge through AndroidBridge::Current(), then looks at where the effect should show:
// the recording URL opener, the toast in the scene, a clipboard or the captured log. The installed
// bridge is shared by the whole process, so TearDown must replace it before the next test.
class DesktopBridgeTest : public ::testing::Test {
protected:
    void Open(bool walletAppInstalled) {
        EngineOptions o;
        o.assetsDir = HOSERUSH_TEST_ASSETS;
        engine = std::make_unique<Engine>(o);
        SetUpGame(*engine);
        engine->AddSystem(std::make_unique<AppSettings>(
            nlohmann::json{{"wallet", {{"appInstalled", walletAppInstalled}}}}));
        auto recorder = std::make_unique<RecordingUrlOpener>();
        // The engine owns the opener after the move, so this pointer holds only until TearDown
        // drops the engine.
        opener = recorder.get();
        engine->SetUrlOpener(std::move(recorder));
        ASSERT_TRUE(engine->LoadSceneNow(1));
        engine->Step(1.0 / 60);
        AndroidBridge::Install(DesktopAndroidBridge::FromSettings(*engine));
    }
    // The bridge was made from the engine, so it is replaced before the engine goes. A second run
    // does no harm: resetting an empty pointer does nothing.
    void TearDown() override {
        AndroidBridge::Install(std::make_unique<RecordingAndroidBridge>());
        engine.reset();
    }
    // A path that finds no object counts as not shown, the same as an inactive one.
    bool Shown(const char* path) {
        GameObject* g = engine->Find(path);
        return g && g->activeInHierarchy();
    }
    std::unique_ptr<Engine> engine;
    RecordingUrlOpener* opener = nullptr;
    LogCapture log;
};

TEST_F(DesktopBridgeTest, ThePackageCheckAnswersFromTheSettings) {
    for (bool installed : {true, false}) {
        SCOPED_TRACE(installed ? "wallet app installed" : "wallet app missing");
        Open(installed);
        AndroidBridge& bridge = AndroidBridge::Current();
        if (installed) {
            EXPECT_NE(bridge.GetPackageInfo(kWalletPackage).find(kWalletPackage),
                      std::string::npos);
        } else {
            EXPECT_THROW(bridge.GetPackageInfo(kWalletPackage), AndroidException);
        }
        EXPECT_THROW(bridge.GetPackageInfo("com.example.other"), AndroidException)
            << "only the wallet app is ever installed";
        // Without this, the next Open would destroy the old engine while the bridge made from it
        // is still installed.
        TearDown();
    }
}

TEST_F(DesktopBridgeTest, AShareCopiesItsTextToTheClipboardWithANotice) {
    Open(false);
    const std::string invite = "Play Hoserush with me: https://hoserush.example/?ref=ABC";
    for (const char* chooser : {"", "Share via"}) {
        SCOPED_TRACE(*chooser ? "through a chooser" : "plain");
        // Overwrites the invite left by the first round, so the second can't pass on old text.
        AndroidBridge::Current().SetClipboardText("something older");
        // The address, the second field, is empty. The clipboard must get EXTRA_TEXT, not the
        // subject, with or without a chooser title.
        AndroidBridge::Current().StartActivity(
            {"android.intent.action.SEND",
             "",
             "text/plain",
             {{"EXTRA_SUBJECT", "Hoserush"}, {"EXTRA_TEXT", invite}},
             chooser});
        EXPECT_EQ(AndroidBridge::Current().GetClipboardText(), invite);
        engine->Step(1.0 / 60);
        ASSERT_TRUE(Shown("Notices/Toast Strip"));
        EXPECT_EQ(engine->Find("Notices/Toast Strip/Message")->GetComponent<Text>()->text,
                  "Copied to the clipboard");
        EXPECT_TRUE(opener->opened.empty()) << "a share opens nothing";
    }
}

TEST_F(DesktopBridgeTest, AnActivityGoesToTheUrlOpenerAndTheLogShowsNoQuery) {
    Open(true);
    const std::string link = WalletAppDeepLink("25", "SAT");
    AndroidBridge::Current().StartActivity({kWalletWithdrawAction, link, "", {}, ""});
    ASSERT_EQ(opener->opened.size(), 1u);
    // The opener gets the link whole, while the log may name the action but not the amount.
    EXPECT_EQ(opener->opened[0], link);
    EXPECT_TRUE(log.Contains(kWalletWithdrawAction));
    EXPECT_FALSE(log.Contains("amount=25"));
}

TEST_F(DesktopBridgeTest, TheLauncherIsALoggedStandInThatKeepsItsArgumentsOutOfTheLog) {
    Open(true);
    AndroidBridge::Current().CallStatic(kWalletLauncherClass, "Call",
                                        {"25", "BTC", "secret-api-key", "dev.package"});
    EXPECT_TRUE(log.Contains("WithdrawLauncherActivityLame.Call"));
    EXPECT_FALSE(log.Contains("secret-api-key"));
}

TEST_F(DesktopBridgeTest, TheWindowsClipboardTakesOverWhileItIsThere) {
    Open(false);
    auto* bridge = DesktopAndroidBridge::Installed();
    ASSERT_NE(bridge, nullptr);
    // This text must outlast the window's clipboard: the later write goes there, so memory still
    // holds "kept in memory" at the end.
    bridge->SetClipboardText("kept in memory");
    auto window = std::make_unique<MemoryClipboard>();
    MemoryClipboard* windowClipboard = window.get();
    bridge->UseClipboard(std::move(window));
    bridge->SetClipboardText("on the desktop");
    EXPECT_EQ(windowClipboard->GetText(), "on the desktop");
    EXPECT_EQ(bridge->GetClipboardText(), "on the desktop");
    // Gives up the window's clipboard, so windowClipboard is not used past this point.
    bridge->UseClipboard(nullptr);
    EXPECT_EQ(bridge->GetClipboardText(), "kept in memory") << "the window's closed: memory again";
}

}  // namespace
