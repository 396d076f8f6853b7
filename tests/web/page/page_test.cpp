#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <optional>

#include "server/tests/support.hpp"
#include "web/page/chromium.hpp"
#include "web/page/phone_page.hpp"

namespace hrtest {
namespace {

class PageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        browser_ = Chromium::Start(HOSERUSH_CHROMIUM, why);
        if (!browser_) GTEST_SKIP() << "chromium cannot start here: " << why;
        server_.emplace(HOSERUSH_SERVER_EXE, (dir_.path() / "server.db").string(),
                        std::vector<std::string>{"--web-root", HOSERUSH_WEB_ROOT});
        origin_ = "http://127.0.0.1:" + std::to_string(server_->port());
    }
    TempDir dir_;
    std::unique_ptr<Chromium> browser_;
    std::optional<ServerProcess> server_;
    std::string origin_;
};

TEST_F(PageTest, Explore) {
    PhonePage page(*browser_);
    page.Open(origin_ + "/");
    page.Evaluate("window.vis=[]; document.addEventListener('visibilitychange', () => window.vis.push(document.visibilityState))");
    auto show = [&](const char* what) {
        std::cerr << what << ": frame " << page.State()["frame"] << " paused " << page.State()["paused"] << " vis=" << page.Evaluate("document.visibilityState + ' ' + document.hasFocus() + ' ' + JSON.stringify(window.vis)") << "\n";
    };
    page.FramesAdvancedIn(std::chrono::milliseconds(1000));
    show("level");
    page.SetHidden(true);
    std::cerr << "minimized frames " << page.FramesAdvancedIn(std::chrono::milliseconds(500)) << "\n";
    show("minimized");
    page.SetHidden(false);
    std::cerr << "after normal frames " << page.FramesAdvancedIn(std::chrono::milliseconds(1000)) << "\n";
    show("normal");
    std::string mine = browser_->Send("Target.getTargetInfo", {}, page.session())["targetInfo"]["targetId"];
    std::string other = browser_->Send("Target.createTarget", {{"url", "about:blank"}})["targetId"];
    browser_->Send("Target.activateTarget", {{"targetId", other}});
    browser_->Pump(std::chrono::milliseconds(300));
    show("other tab");
    browser_->Send("Target.activateTarget", {{"targetId", mine}});
    std::cerr << "back frames " << page.FramesAdvancedIn(std::chrono::milliseconds(1000)) << "\n";
    show("back");
}

}  // namespace
}  // namespace hrtest
