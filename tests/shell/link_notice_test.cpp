// A link no browser opened, with the desktop's opener and the shipped notices: the toast strip
// says so and the whole address waits on the clipboard, whether the opener program is missing or
// ends in failure (xdg-open without a browser); an opened link says nothing.
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/android.hpp"
#include "platform/desktop_url_opener.hpp"
#include "shell/link_notice.hpp"
#include "support/game_fixture.hpp"

using namespace hr;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Runs a loaded game with the shipped notices prefab and a bridge that records the clipboard, so a
// test can swap the URL opener and see both outcomes of a failed link.
class LinkNoticeTest : public hr::test::GameFixture {
protected:
    // Not owned here: the bridge belongs to AndroidBridge once installed, so use this pointer only
    // between SetUp and TearDown.
    RecordingAndroidBridge* bridge = nullptr;
    void SetUp() override {
        GameFixture::SetUp();
        std::ifstream in(std::string(HOSERUSH_TEST_ASSETS) + "/prefabs/notices.json");
        std::stringstream text;
        text << in.rdbuf();
        WriteFile("prefabs/notices.json", text.str());
        WriteScene("game.json", json::parse(R"({"objects": [{"prefab": "prefabs/notices.json"}]})"));
        auto recording = std::make_unique<RecordingAndroidBridge>();
        // The raw pointer has to be taken before the move, which leaves `recording` null.
        bridge = recording.get();
        AndroidBridge::Install(std::move(recording));
        Start();
        ASSERT_TRUE(LoadGame());
        Frames(1);
    }
    void TearDown() override {
        // A fresh bridge replaces the recording one, so clipboard text from this test does not
        // reach the next.
        AndroidBridge::Install(std::make_unique<RecordingAndroidBridge>());
        GameFixture::TearDown();
    }
    fs::path Program(const std::string& name, const std::string& body) {
        fs::path p = dir / name;
        // The temporary stream closes at the end of this statement, so the script is complete and
        // no longer open for writing when something runs it.
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }
    bool StripUp() { return Find("Notices/Toast Strip")->activeInHierarchy(); }
    // Frames until the strip shows; the opener learns of the program's end on its own thread.
    bool FramesUntilStrip() {
        // Ten seconds bound the wait, so a strip that never shows fails the test instead of
        // hanging it.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!StripUp() && std::chrono::steady_clock::now() < giveUp) {
            Frames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return StripUp();
    }
};

TEST_F(LinkNoticeTest, ALinkNoBrowserOpenedIsOnScreenAndOnTheClipboard) {
    const std::string url = "https://zbd.example/oauth?state=abc&code_challenge=x";
    struct Case {
        const char* what;
        std::string program;
    };
    const Case cases[] = {
        {"xdg-open finds no browser", Program("no-browser", "exit 3").string()},
        {"no opener program at all", (dir / "no-such-opener").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases share one game. Without this reset the strip and address left by the first
        // case would satisfy the second at once.
        Find("Notices/Toast Strip")->SetActive(false);
        bridge->clipboard.clear();
        engine->SetUrlOpener(std::make_unique<DesktopUrlOpener>(c.program));
        engine->urlOpener().Open(url);
        ASSERT_TRUE(FramesUntilStrip());
        EXPECT_EQ(Get<Text>("Notices/Toast Strip/Message")->text, LinkNotice::kNotOpened);
        EXPECT_EQ(bridge->clipboard, url) << "the whole address, query and all";
    }
}

TEST_F(LinkNoticeTest, AnOpenedLinkSaysNothing) {
    fs::path done = dir / "opened";
    engine->SetUrlOpener(
        std::make_unique<DesktopUrlOpener>(Program("browser", "touch '" + done.string() + "'")));
    engine->urlOpener().Open("https://example.com/privacy");
    // Waits up to 500 x 10 ms = 5 s for the script's marker file, which proves that the opener
    // really ran it. The marker appears before the script exits, hence the further pause below.
    for (int i = 0; i < 500 && !fs::exists(done); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(done));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // its exit collected
    // A strip shown by mistake would need frames to appear, so a few run before the checks for
    // silence.
    Frames(3);
    EXPECT_FALSE(StripUp());
    EXPECT_TRUE(bridge->clipboard.empty());
}

}  // namespace
