// The page's pictures for docs/screenshots (scripts/screenshots): the menu, a level burning and
// the tournament board, in a phone's view (390x844 CSS pixels at three device pixels) of the
// page that a hoserush-server of its own serves and answers, pressed by touch as in the tests.
// Two rivals play a weekly run first with the native game against the same server, so the board
// has rows.
//   web_page_screenshots OUT_DIR
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "server/tests/support.hpp"
#include "web/page/chromium.hpp"
#include "web/page/phone_page.hpp"

namespace {

using namespace std::chrono_literals;
using hrtest::CssPoint;
using hrtest::PhonePage;
using Json = nlohmann::json;

void Need(bool done, const std::string& what) {
    if (!done) throw std::runtime_error(what);
}

std::optional<CssPoint> PointOf(const Json& at) {
    if (!at.is_object()) return std::nullopt;
    return CssPoint{at["x"].get<double>(), at["y"].get<double>()};
}

void Save(PhonePage& page, const std::filesystem::path& file) {
    std::ofstream(file, std::ios::binary) << page.Screenshot();
    std::cout << file.string() << "\n";
}

// The first presses on any of `names` that is there within `wait`.
bool TapAny(PhonePage& page, std::initializer_list<const char*> names, PhonePage::Wait wait) {
    return page.WaitUntil(
        [&] {
            for (const char* name : names)
                if (auto at = page.Button(name)) {
                    page.Tap(*at);
                    return true;
                }
            return false;
        },
        wait);
}

void Pictures(const std::filesystem::path& out, hrtest::Chromium& browser, int port) {
    PhonePage page(browser);
    page.Open("http://127.0.0.1:" + std::to_string(port) + "/");
    std::optional<hrtest::PageLogin> login = page.Login();
    Need(login.has_value(), "the page made no login");
    hrtest::Player me{"", login->player_id, login->ticket};

    // A named player with the week's fee in tokens, at the menu.
    Need(page.WaitUntil(
             [&] {
                 return page.Probe({{"active", "User Name Panel"}}) == true;
             },
             20s),
         "no name form");
    std::optional<CssPoint> field;
    Need(page.WaitUntil(
             [&] {
                 return (field = PointOf(page.Probe({{"field", "Name Field"}}))).has_value();
             },
             10s),
         "no name field");
    page.Tap(*field);
    browser.Send("Input.insertText", {{"text", "Phone Hoser"}}, page.session());
    Need(page.TapButton("Confirm"), "no OK on the name form");
    hrtest::Client client(port);
    for (int i = 0; i < 10; ++i)
        client.Call(me, "UpdateBalance",
                    {{"amount", 1}, {"type", "Add Zelnar"}, {"symbol", "ZLR"}});
    Need(page.WaitUntil(
             [&] {
                 if (page.Button("Play")) return true;
                 TapAny(page, {"Close", "OK"}, 0ms);
                 return false;
             },
             30s),
         "the menu never came free");
    page.Reload();
    Need(page.WaitUntil([&] { return page.Button("Play").has_value(); }, 30s),
         "no menu after a reload");
    page.DrawsFrames(60);
    Save(page, out / "web-menu.png");

    // The first level a few seconds in, the water on its way to the nearest fire.
    Need(page.TapButton("Play"), "no Play");
    Need(page.WaitUntil(
             [&] {
                 return page.Probe({{"active", "Start Window"}}) == true;
             },
             10s),
         "no start window");
    CssPoint finger{195, 500};
    page.Touch("touchStart", {{1, finger}});
    page.WaitUntil(
        [&] {
            if (auto aim = PointOf(page.Probe({{"aim", 1}}))) {
                finger = *aim;
                page.Touch("touchMove", {{1, finger}});
            }
            return false;
        },
        1500ms);
    Save(page, out / "web-level.png");
    page.Touch("touchEnd", {});

    // The weekly board: the menu again, the tournament's tutorial read, the enrolment.
    page.Reload();
    Need(page.WaitUntil([&] { return page.Button("Play").has_value(); }, 30s), "no menu");
    auto open_weekly = [&] {
        Need(page.TapButton("Ranking Button"), "no Ranking button");
        Need(page.TapButton("Weekly"), "no weekly tournament in the panel");
    };
    open_weekly();
    Need(page.WaitUntil(
             [&] {
                 if (page.Probe({{"active", "Board"}}) == true && !page.Button("Enrol"))
                     return true;
                 TapAny(page, {"Next", "Done", "Enrol"}, 0ms);
                 // The fee asked for before the tokens reached the page: back, and again.
                 if (page.Probe({{"active", "Fee Panel"}}) == true) TapAny(page, {"Back"}, 0ms);
                 if (page.Button("Ranking Button")) open_weekly();
                 return false;
             },
             90s),
         "no board");
    page.DrawsFrames(120);
    Save(page, out / "web-tournament.png");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: web_page_screenshots OUT_DIR\n");
        return 2;
    }
    std::filesystem::path out = argv[1];
    try {
        std::string why;
        auto browser = hrtest::Chromium::Start(HOSERUSH_CHROMIUM, why);
        if (!browser) throw std::runtime_error("chromium cannot start: " + why);
        hrtest::TempDir dir;
        hrtest::ServerProcess server(HOSERUSH_SERVER_EXE, (dir.path() / "server.db").string(),
                                     {"--web-root", HOSERUSH_WEB_ROOT});
        const std::string backend = "http://127.0.0.1:" + std::to_string(server.port());
        for (int seed : {5, 6}) {
            std::string rival = "'" HOSERUSH_GAME "' --headless --bot --tournament weekly --seed " +
                                std::to_string(seed) + " --backend " + backend + " --data-dir '" +
                                (dir.path() / ("rival" + std::to_string(seed))).string() +
                                "' >/dev/null 2>&1";
            if (std::system(rival.c_str()) != 0) throw std::runtime_error("a rival's run failed");
        }
        Pictures(out, *browser, server.port());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "web_page_screenshots: %s\n", e.what());
        return 1;
    }
    return 0;
}
