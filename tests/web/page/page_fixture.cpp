/*
 * Sets up a browser, a server and a client for a page test, and turns the helpers' DevtoolsError
 * into test failures. The browser comes first, so a skipped test starts no server; the origin and
 * the client need the server's port.
 */
#include "web/page/page_fixture.hpp"

namespace hrtest {

using namespace std::chrono_literals;
using Json = nlohmann::json;

void PageTest::SetUp() {
    std::string why;
    browser_ = Chromium::Start(HOSERUSH_CHROMIUM, why);
    if (!browser_) GTEST_SKIP() << "chromium cannot start here, so the page is not tested: " << why;
    std::vector<std::string> flags{"--web-root", HOSERUSH_WEB_ROOT};
    for (std::string& flag : ServerFlags()) flags.push_back(std::move(flag));
    server_.emplace(HOSERUSH_SERVER_EXE, (dir_.path() / "server.db").string(), flags);
    origin_ = "http://127.0.0.1:" + std::to_string(server_->port()) + "/";
    client_.emplace(server_->port());
}

Player PageTest::PlayerOf(PhonePage& page) {
    std::optional<PageLogin> login = page.Login();
    if (!login) throw DevtoolsError("the page made no login");
    return {"", login->player_id, login->ticket};
}

Json PageTest::DisplayName(const Player& p) {
    // Null when the account has no such field.
    return client_->Send("GET", "/v1/account", "", p.ticket).json.value("display_name", Json());
}

void PageTest::TypeName(PhonePage& page, const std::string& name) {
    try {
        AnswerTheNameForm(*browser_, page, name);
    } catch (const DevtoolsError& e) {
        // FAIL returns from this helper only; the calling test goes on.
        FAIL() << e.what();
    }
}

void PageTest::CloseTheFirstPanels(PhonePage& page) {
    try {
        // Qualified, since the bare name would call this method again.
        hrtest::CloseTheFirstPanels(page);
    } catch (const DevtoolsError& e) {
        FAIL() << e.what();
    }
}

}  // namespace hrtest
