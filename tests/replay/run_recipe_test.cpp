// A recipe's JSON: what is written reads back the same, and what a recipe from outside may get
// wrong is refused with a line that names the field.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tournament/run_recipe.hpp"

using namespace hr;
using Json = nlohmann::json;

namespace {

// The good recipe that the tests below start from. The refusal cases lean on its details: event 2
// sits in frame 5 after two events in frame 3, and the run ends at frame 40, so changing a frame
// or an event here also changes the error texts they expect.
RunRecipe Small() {
    RunRecipe r;
    r.build = "hoserush-0.1.0-0123456789abcdef";
    r.seed = 18446744073709551615ull;  // the server may hand out any 64-bit seed
    r.level = 3;
    r.frameTime = 1.0 / 60;
    // Two of these values differ only from the eleventh decimal on, and one is a tiny negative
    // number. A writer that rounded its output would lose them, and the read-back test would fail.
    r.clock = {412.30000000001, 415.1, 412.29999999998, -1e-17, 1};
    r.frames = 40;
    // Frames may repeat but not go back, and the last event sits on the run's last frame, 40,
    // which is still allowed. The long decimals are stored as the nearest float, and it is that
    // float the JSON has to give back.
    r.events = {{3, PointerKind::Down, 0, {270, 480}},
                {3, PointerKind::Down, 1, {10.5f, 20.25f}},
                {5, PointerKind::Move, 0, {281.5390625f, 476.123456789f}},
                {40, PointerKind::Up, 0, {281.5f, 476}}};
    return r;
}

TEST(RunRecipeTest, ReadsBackExactlyWhatItWrites) {
    const RunRecipe r = Small();
    // An empty text means the recipe is good. Checking this first shows that a later failure comes
    // from writing or reading, not from the values in Small().
    ASSERT_EQ(CheckRecipe(r), "");
    std::string error;
    auto back = ParseRecipe(RecipeText(r), error);
    ASSERT_TRUE(back) << error;
    // Bit for bit: a clock or a position off by one unit in the last place is another run.
    EXPECT_EQ(*back, r);
}

TEST(RunRecipeTest, BuildIdsHaveOneForm) {
    for (const char* good :
         {"hoserush-0.1.0-0123456789abcdef", "hoserush-12.0.345-ffffffffffffffff"})
        EXPECT_TRUE(IsBuildIdFormat(good)) << good;
    // Apart from the empty text and the one with no hash, each is one slip away from a good id: 15
    // or 17 hex digits instead of 16, capitals, two version numbers instead of three, an empty
    // first number, another name, a 'g' among the digits, or a dot where the last dash belongs.
    for (const char* bad : {"", "hoserush-0.1.0", "hoserush-0.1.0-0123456789abcde",
                            "hoserush-0.1.0-0123456789abcdef0", "hoserush-0.1.0-0123456789ABCDEF",
                            "hoserush-0.1-0123456789abcdef", "hoserush-.1.0-0123456789abcdef",
                            "other-0.1.0-0123456789abcdef", "hoserush-0.1.0-0123456789abcdeg",
                            "hoserush-0.1.0.0123456789abcdef"})
        EXPECT_FALSE(IsBuildIdFormat(bad)) << bad;
}

// Each case spoils one thing of a good recipe's JSON; the error must name it.
TEST(RunRecipeTest, RefusesBadRecipesNamingWhatIsWrong) {
    const Json good = RecipeToJson(Small());
    struct Case {
        const char* what;
        // Works on the JSON and not on a RunRecipe, so a case can hold what the struct's types
        // cannot, such as a seed written as text.
        std::function<void(Json&)> spoil;
        const char* error;
    };
    const Case cases[] = {
        {"another format", [](Json& j) { j["format"] = 2; }, "format 2 is not known"},
        {"no build", [](Json& j) { j.erase("build"); }, "'build' is missing"},
        {"a build of no known form", [](Json& j) { j["build"] = "dev"; }, "is not a build id"},
        {"a negative seed", [](Json& j) { j["seed"] = -4; }, "'seed' must be a whole number"},
        {"a seed as text", [](Json& j) { j["seed"] = "12"; }, "'seed' must be a whole number"},
        {"a huge fractional seed", [](Json& j) { j["seed"] = 1.8e119; },
         "'seed' must be a whole number"},
        {"a build as a number", [](Json& j) { j["build"] = 7; }, "'build' must be a text"},
        {"a level past the bound", [](Json& j) { j["level"] = 64; }, "level 64 is outside"},
        {"a fractional level", [](Json& j) { j["level"] = 1.5; }, "'level' must be a whole"},
        {"a level past an int", [](Json& j) { j["level"] = 1.8e119; }, "'level' must be a whole"},
        {"no frames", [](Json& j) { j["frames"] = 0; }, "frames 0 is outside"},
        {"too many frames", [](Json& j) { j["frames"] = 216001; }, "frames 216001 is outside"},
        {"a frame time of zero", [](Json& j) { j["frameTime"] = 0; }, "frameTime 0 is outside"},
        {"a screen of one number", [](Json& j) { j["screen"] = {540}; }, "[width, height]"},
        {"a screen past an int",
         [](Json& j) {
             // Valid JSON, but far too large for an int, so the value has to be checked before it
             // is converted. The expected error is the one for a wrong shape, not the one for a
             // size out of range.
             j["screen"] = {1e300, 960};
         },
         "[width, height]"},
        {"a tiny screen",
         [](Json& j) {
             // Two whole numbers in the right shape, so this case gets as far as the range check,
             // whose message gives both.
             j["screen"] = {10, 10};
         },
         "screen 10 x 10 is outside"},
        {"a clock without its time", [](Json& j) { j["clock"].erase("time"); },
         "'clock.time' is missing"},
        {"a negative clock", [](Json& j) { j["clock"]["realTime"] = -1; },
         "clock.realTime -1 is outside"},
        {"a time scale past a float", [](Json& j) { j["clock"]["timeScale"] = 1e300; },
         "clock.timeScale 1e+300 is outside"},
        {"a clock as text", [](Json& j) { j["clock"]["time"] = "noon"; },
         "'clock.time' must be a number"},
        {"a fixed-step rest beyond a step", [](Json& j) { j["clock"]["fixedAccumulator"] = 0.5; },
         "clock.fixedAccumulator 0.5 is outside"},
        {"events out of frame order", [](Json& j) { std::swap(j["events"][1], j["events"][2]); },
         "events[2]: frame 3 comes after frame 5 (events must be in frame order)"},
        {"an event past the last frame", [](Json& j) { j["events"][3][0] = 41; },
         "events[3]: frame 41 is outside the run's frames 1 to 40"},
        {"an event in frame 0", [](Json& j) { j["events"][0][0] = 0; }, "frame 0 is outside"},
        {"an unknown event", [](Json& j) { j["events"][0][1] = "tap"; },
         "unknown pointer event 'tap'"},
        {"an event of four fields", [](Json& j) { j["events"][0].erase(4); },
         "events[0]: not [frame"},
        {"a pointer past the bound", [](Json& j) { j["events"][0][2] = 64; },
         "pointer 64 is outside"},
        {"a position far off the screen", [](Json& j) { j["events"][2][3] = 5000; },
         "is off the screen"},
        {"a position past a float", [](Json& j) { j["events"][2][4] = -1e300; },
         "is off the screen"},
        {"events not a list", [](Json& j) { j["events"] = Json::object(); },
         "'events' is not a list"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so that one case's damage cannot cause the next one's
        // refusal.
        Json j = good;
        c.spoil(j);
        std::string error;
        EXPECT_FALSE(ParseRecipe(j.dump(), error)) << c.what;
        // Only a part of the message is compared, so the wording around it may change as long as
        // the field or value is still named.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    }
}

TEST(RunRecipeTest, RefusesTextThatIsCutShortHugeOrOverfull) {
    const std::string text = RecipeText(Small());
    std::string error;
    // Half of the text leaves the outer object unclosed, so it fails as JSON before any field
    // matters.
    EXPECT_FALSE(ParseRecipe(text.substr(0, text.size() / 2), error));
    EXPECT_NE(error.find("is not well-formed JSON"), std::string::npos) << error;

    // Refused by its size before it is read.
    std::string huge = text;
    // JSON allows spaces after the value, so the text stays well-formed and only its length can
    // get it refused.
    huge.append(RecipeLimits::kMaxBytes, ' ');
    EXPECT_FALSE(ParseRecipe(huge, error));
    // The limit is written out as a number here, so a change to the limit in the message needs a
    // change on this line too.
    EXPECT_NE(error.find("more than 8388608"), std::string::npos) << error;

    // Nested deep enough to break a recursive reader, within the size bound.
    std::string deep(RecipeLimits::kMaxBytes / 2, '[');
    // No message is checked, because the brackets are also never closed. What counts is that the
    // call returns a refusal instead of overflowing the stack.
    EXPECT_FALSE(ParseRecipe(deep, error));

    RunRecipe crowded = Small();
    // With Small()'s own events gone, frame 7 holds the whole count.
    crowded.events.clear();
    for (int i = 0; i < 128; ++i) crowded.events.push_back({7, PointerKind::Move, 0, {100, 100}});
    EXPECT_TRUE(ParseRecipe(RecipeText(crowded), error)) << error;
    // The 129th event in frame 7. The 128 before it were accepted, so the two calls together pin
    // the limit from both sides.
    crowded.events.push_back({7, PointerKind::Move, 0, {100, 100}});
    EXPECT_FALSE(ParseRecipe(RecipeText(crowded), error));
    EXPECT_NE(error.find("more than 128 events in frame 7"), std::string::npos) << error;
}

}  // namespace
