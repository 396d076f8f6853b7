// A headless run of the shipped game with an interstitial at a level end: the moments it prints
// and the analytics file it leaves in the data folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/drivers.hpp"
#include "app/session.hpp"
#include "platform/json_lines.hpp"
#include "platform/platform.hpp"
#include "shell/ads_controller.hpp"

using namespace hr;
namespace fs = std::filesystem;

// Steps one seeded session up to frame 400, asks for an interstitial at frame 200, and compares
// two records of the same run: the lines given to the event printer and the JSON lines on disk.
// The session lives in an inner block, so it is already destroyed when the file is read, and the
// last line expected there is session_end at frame 400. Both lists are compared whole, so a
// missing, extra or reordered event fails the test.
TEST(AdvertsRunTest, TheRunPrintsTheAdvertAndLeavesItsAnalyticsLines) {
    fs::path data = fs::temp_directory_path() / ("hr_adverts_run_" + std::to_string(::getpid()));
    fs::remove_all(data);
    SessionOptions o;
    o.seed = 3;
    o.assetsDir = HOSERUSH_TEST_ASSETS;
    o.dataDir = data;
    std::vector<std::string> printed;
    {
        Session s(o);
        ASSERT_TRUE(s.started());
        // Cuts off whatever precedes the word "advert", so the comparison below depends neither on
        // a prefix nor on lines about other things.
        s.SetEventPrinter([&](const std::string& line) {
            if (auto at = line.find("advert"); at != std::string::npos)
                printed.push_back(line.substr(at));
        });
        Engine& e = s.engine();
        IdleDriver idle;
        while (e.time().frameCount < 400) {
            idle.BeforeFrame(e);
            // Where a level end asks for its interstitial.
            if (e.time().frameCount == 200) {
                ASSERT_NE(AdsController::Instance.Get(), nullptr);
                AdsController::Instance->ShowAdInterstatial();
            }
            e.Step(1.0 / 60);
        }
    }
    EXPECT_EQ(printed, (std::vector<std::string>{"advert shown: Interstitial_Android",
                                                 "advert complete: Interstitial_Android",
                                                 "advert closed: Interstitial_Android"}));

    auto lines = JsonLinesFile::Read(data / "analytics.jsonl");
    std::vector<std::string> events;
    // The unit id is joined on only where the line has one: "ad_loaded" with "Rewarded_Android"
    // becomes "ad_loaded Rewarded_Android", while "session_start" stays bare.
    for (auto& l : lines)
        events.push_back(l["event"].get<std::string>() +
                         (l.contains("adUnitId") ? " " + l["adUnitId"].get<std::string>() : ""));
    // The interstitial is loaded twice: once at the start, and again between its show start and
    // its completion, so the next one is requested while this one is still up.
    EXPECT_EQ(events, (std::vector<std::string>{
                          "session_start", "social_app_activated", "ad_initialized",
                          "ad_loaded Interstitial_Android", "ad_loaded Rewarded_Android",
                          "ad_show_start Interstitial_Android", "ad_loaded Interstitial_Android",
                          "ad_show_complete Interstitial_Android", "ad_closed Interstitial_Android",
                          "session_end"}));
    uint64_t frame = 0;
    // Frames may repeat, since several events can fall in one frame, but must not go back.
    for (auto& l : lines) {
        ASSERT_TRUE(l["frame"].is_number_unsigned() && l["seconds"].is_number()) << l.dump();
        EXPECT_GE(l["frame"].get<uint64_t>(), frame) << "lines in the order of the run";
        frame = l["frame"];
    }
    EXPECT_EQ(lines.back()["frame"], 400);
    fs::remove_all(data);
}
