// The window's arithmetic: where the picture sits in the window, how real time becomes steps,
// which pointer id each finger gets.
#include <gtest/gtest.h>

#include "app/screen/frame_clock.hpp"
#include "app/screen/pointers.hpp"
#include "app/screen/view.hpp"

using namespace hr;
using namespace hr::screen;

// The expected viewport is in drawable pixels. Its scale is the smaller of dw / 540 and dh / 960,
// and the space left over is split evenly between the two sides. In the wide case that is min(2,
// 1) = 1, with bars of (1080 - 540) / 2 = 270.
TEST(ViewTest, PictureFitsTheWindowWithBars) {
    struct Case {
        const char* name;
        int ww, wh, dw, dh;
        Viewport want;
    } cases[] = {
        {"same size", 540, 960, 540, 960, {0, 0, 540, 960, 1}},
        {"wide: bars left and right", 1080, 960, 1080, 960, {270, 0, 540, 960, 1}},
        {"tall: bars above and below", 540, 1160, 540, 1160, {0, 100, 540, 960, 1}},
        {"high-DPI: twice the pixels", 540, 960, 1080, 1920, {0, 0, 1080, 1920, 2}},
        {"small", 270, 480, 270, 480, {0, 0, 270, 480, 0.5f}},
    };
    for (const Case& c : cases) {
        View v(540, 960);
        v.Resize(c.ww, c.wh, c.dw, c.dh);
        const Viewport& vp = v.viewport();
        EXPECT_FLOAT_EQ(vp.x, c.want.x) << c.name;
        EXPECT_FLOAT_EQ(vp.y, c.want.y) << c.name;
        EXPECT_FLOAT_EQ(vp.w, c.want.w) << c.name;
        EXPECT_FLOAT_EQ(vp.h, c.want.h) << c.name;
        EXPECT_FLOAT_EQ(vp.scale, c.want.scale) << c.name;
    }
}

// Logical y counts up from the picture's bottom edge while window y counts down. The high-DPI
// point (135, 240) lies at (270, 480) in the drawable; divided by the scale of 2 and flipped, that
// is (135, 960 - 240) = (135, 720).
TEST(ViewTest, WindowPointsBecomeLogicalPixelsFromTheLowerLeft) {
    struct Case {
        const char* name;
        int ww, wh, dw, dh;
        Vec2 window;
        std::optional<Vec2> logical;
    } cases[] = {
        {"top left corner is y = height", 540, 960, 540, 960, Vec2{0, 0}, Vec2{0, 960}},
        {"bottom left is the origin", 540, 960, 540, 960, Vec2{0, 960}, Vec2{0, 0}},
        {"centre of a wide window", 1080, 960, 1080, 960, Vec2{540, 480}, Vec2{270, 480}},
        {"on the left bar", 1080, 960, 1080, 960, Vec2{100, 480}, std::nullopt},
        {"on the bar below a tall picture", 540, 1160, 540, 1160, Vec2{270, 1120}, std::nullopt},
        // Mouse events count points; the drawable has twice the pixels.
        {"high-DPI", 540, 960, 1080, 1920, Vec2{135, 240}, Vec2{135, 720}},
        {"half size", 270, 480, 270, 480, Vec2{135, 120}, Vec2{270, 720}},
    };
    for (const Case& c : cases) {
        View v(540, 960);
        v.Resize(c.ww, c.wh, c.dw, c.dh);
        auto got = v.WindowToLogical(c.window);
        // Must be an ASSERT: with a point on one side and none on the other, the reads below would
        // go through an empty optional.
        ASSERT_EQ(got.has_value(), c.logical.has_value()) << c.name;
        if (!got) continue;
        EXPECT_NEAR(got->x, c.logical->x, 1e-3) << c.name;
        EXPECT_NEAR(got->y, c.logical->y, 1e-3) << c.name;
    }
}

TEST(ViewTest, DragsOffThePictureStayOnItsEdgeAndDrawingMapsBack) {
    View v(540, 960);
    v.Resize(1080, 960, 1080, 960);
    // The picture starts at window x 270, so x 5 is on the left bar and is held at 0; y -40 is
    // above the top edge and is held at 960.
    Vec2 off = v.WindowToLogicalClamped({5, -40});
    EXPECT_FLOAT_EQ(off.x, 0);
    EXPECT_FLOAT_EQ(off.y, 960);
    // The left bar is added and y flipped: 270 + 100 = 370 and 960 - 200 = 760.
    Vec2 d = v.LogicalToDrawable({100, 200});
    EXPECT_FLOAT_EQ(d.x, 370);
    EXPECT_FLOAT_EQ(d.y, 760);
    // A drawable point can stand in for a window point here because both sizes are 1080 x 960.
    auto back = v.WindowToLogical(d);
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->x, 100, 1e-3);
    EXPECT_NEAR(back->y, 200, 1e-3);
}

// A step is 1/60 s, about 0.01667. In the hair-off case, plainly adding up time would leave
// 0.00013 after the first frame and reach 0.01663 on the second, just short of a step, so the
// expected 1 there needs some tolerance in the clock.
TEST(FrameClockTest, RealTimeBecomesWholeSteps) {
    struct Case {
        const char* name;
        std::vector<double> frames;
        std::vector<int> steps;
    } cases[] = {
        {"one step per display frame at 60 Hz", {1 / 60.0, 1 / 60.0, 1 / 60.0}, {1, 1, 1}},
        {"a display a hair off 60 Hz never skips or doubles",
         {0.0168, 0.0165, 0.0169, 0.0164},
         {1, 1, 1, 1}},
        {"120 Hz: a step every other frame",
         {1 / 120.0, 1 / 120.0, 1 / 120.0, 1 / 120.0},
         {0, 1, 0, 1}},
        {"30 Hz: two steps per frame", {1 / 30.0, 1 / 30.0}, {2, 2}},
        {"a long stall catches up at most four steps", {0.5, 1 / 60.0}, {4, 1}},
        {"no time, or time going backwards, gives nothing", {0, -1}, {0, 0}},
    };
    for (const Case& c : cases) {
        // A fresh clock for each case, since time left over from one frame counts towards the
        // next.
        FrameClock clock;
        std::vector<int> got;
        for (double f : c.frames) got.push_back(clock.Advance(f));
        EXPECT_EQ(got, c.steps) << c.name;
    }
}

TEST(FrameClockTest, StallsCountDroppedStepsAndResetForgetsTime) {
    FrameClock clock;
    EXPECT_EQ(clock.Advance(0.5), 4);
    // Half a second is 30 steps; 4 are run and the other 26 are counted as dropped, not owed to
    // later frames.
    EXPECT_EQ(clock.droppedSteps(), 26);
    EXPECT_EQ(clock.Advance(0.01), 0);
    clock.Reset();
    EXPECT_EQ(clock.Advance(0.01), 0) << "the 0.01 s before the reset is gone";
    // 0.01 + 0.007 = 0.017 s, just over one step, so time is gathered again after the reset.
    EXPECT_EQ(clock.Advance(0.007), 1);
}

TEST(FingerIdsTest, FingersTakeTheLowestFreeIdAndKeepItWhileDown) {
    FingerIds ids;
    EXPECT_EQ(ids.Press(1001), 1);
    EXPECT_EQ(ids.Press(1002), 2);
    EXPECT_EQ(ids.Press(1001), 1) << "a repeated press keeps its id";
    EXPECT_EQ(ids.Find(1002), 2);
    EXPECT_EQ(ids.Release(1001), 1);
    EXPECT_EQ(ids.Press(1003), 1) << "the freed id is taken again";
    EXPECT_EQ(ids.Release(4242), std::nullopt) << "a finger never seen going down";
    EXPECT_EQ(ids.Find(4242), std::nullopt);
    // The list is not sorted by id: finger 1002 holds 2 and went down before finger 1003 took the
    // freed 1.
    EXPECT_EQ(ids.Held(), (std::vector<int>{2, 1}));
}
