#include "web/page/page_fixture.hpp"

#include <algorithm>
#include <cmath>

namespace hrtest {

using namespace std::chrono_literals;
using Json = nlohmann::json;

double Distance(CssPoint a, CssPoint b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

std::optional<CssPoint> PointOf(const Json& at) {
    if (!at.is_object()) return std::nullopt;
    return CssPoint{at["x"].get<double>(), at["y"].get<double>()};
}

void Hose::Press() {
    at_ = Middle();
    page_.Touch("touchStart", {{finger_, at_}});
}

void Hose::Lift() {
    page_.Touch("touchEnd", {});
}

Outcome Hose::Play(PhonePage::Wait wait) {
    Outcome outcome = Outcome::Playing;
    page_.WaitUntil(
        [&] {
            if (page_.Probe({{"active", "Win Window"}}) == true) outcome = Outcome::Won;
            if (page_.Probe({{"active", "Lose Window"}}) == true) outcome = Outcome::Lost;
            if (outcome != Outcome::Playing) return true;
            Step();
            return false;
        },
        wait);
    return outcome;
}

CssPoint Hose::Middle() {
    Json css = page_.State()["css"];
    return {css[0].get<double>() / 2, css[1].get<double>() / 2};
}

void Hose::Step() {
    Json aim;
    for (Json goal : {Json("urgent"), Json("arsonist"), Json(1)})
        if ((aim = page_.Probe({{"aim", goal}})).is_object()) break;
    if (!aim.is_object()) return;
    // The drag the probe names, from wherever this finger is.
    CssPoint to = *PointOf(aim), from = *PointOf(aim["from"]);
    std::optional<CssPoint> goal = CssPoint{at_.x + to.x - from.x, at_.y + to.y - from.y};
    CssPoint middle = Middle();
    // Steps a thumb makes between two looks, and room to move every way from the middle.
    const double step = 40, room = std::min(middle.x, middle.y) * 0.5;
    double length = Distance(at_, *goal);
    CssPoint next = *goal;
    if (length > step)
        next = {at_.x + (goal->x - at_.x) * step / length,
                at_.y + (goal->y - at_.y) * step / length};
    if (Distance(next, middle) > room) {
        Lift();
        Press();
        return;
    }
    at_ = next;
    page_.Touch("touchMove", {{finger_, at_}});
}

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
    return client_->Send("GET", "/v1/account", "", p.ticket).json.value("display_name", Json());
}

void PageTest::TypeName(PhonePage& page, const std::string& name) {
    ASSERT_TRUE(page.WaitUntil(
        [&] {
            return page.Probe({{"active", "User Name Panel"}}) == true;
        },
        20s))
        << "no name form for a new player";
    std::optional<CssPoint> field;
    ASSERT_TRUE(page.WaitUntil(
        [&] {
            return (field = PointOf(page.Probe({{"field", "Name Field"}}))).has_value();
        },
        10s));
    page.Tap(*field);
    ASSERT_TRUE(page.WaitUntil([&] { return page.State()["typing"] == true; }, 5s));
    EXPECT_EQ(page.Evaluate("document.activeElement && document.activeElement.id"), "keys")
        << "the phone's keyboard opens for the page's own text input";
    browser_->Send("Input.insertText", {{"text", name}}, page.session());
    ASSERT_TRUE(page.TapButton("Confirm"));
}

void PageTest::CloseTheFirstPanels(PhonePage& page) {
    auto quietSince = std::chrono::steady_clock::now();
    ASSERT_TRUE(page.WaitUntil(
        [&] {
            for (const char* way_out : {"Close", "OK"})
                if (auto at = page.Button(way_out)) {
                    page.Tap(*at);
                    quietSince = std::chrono::steady_clock::now();
                    return false;
                }
            return page.Button("Play") && std::chrono::steady_clock::now() - quietSince > 3s;
        },
        30s))
        << "the menu's Play never came free";
}

}  // namespace hrtest
