/*
 * Drives aiming from finger to target: simulated pointers enter the engine's input, PlayerInput
 * turns them into start, move and finish events, and TargetMover shifts the target along the sheet
 * below the camera. Each test begins with Open, which loads the scene and fills the pointers and
 * event records kept in the fixture. The tests then queue pointer changes, run frames and read the
 * records or the target's place on screen.
 */
#include "firefighting/player_input.hpp"
#include "support/game_fixture.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

// A camera looking straight down at an aiming sheet, a full-screen input area with its aiming
// rectangle, the aim target and the start window.
const char* kAimScene = R"({"objects": [
  {"name": "Cam", "tag": "MainCamera", "position": [0, 20, 0], "rotation": [90, 0, 0],
   "components": [{"type": "Camera", "fieldOfView": 60}]},
  {"name": "Sheet", "layer": "BackForMover", "components": [{"type": "BoxCollider", "size": [200, 0.1, 200]}]},
  {"name": "Wall", "position": [0, 0, 0], "components": [{"type": "BoxCollider", "size": [200, 5, 200]}]},
  {"name": "UI", "components": [{"type": "Canvas"}], "children": [
    {"name": "Input", "components": [
       {"type": "RectTransform", "anchorMin": [0, 0], "anchorMax": [1, 1], "sizeDelta": [0, 0]},
       {"type": "Image", "color": [0, 0, 0, 0]},
       {"type": "PlayerInput", "_camera": "/Cam", "_min": "Min", "_max": "Max"}],
     "children": [{"name": "Min", "position": [-200, -400, 0]}, {"name": "Max", "position": [100, 300, 0]}]},
    {"name": "Start", "components": [{"type": "StartWindow", "_playerInput": "/UI/Input"}]}]},
  {"name": "Target", "components": [
     {"type": "TargetMover", "_input": "/UI/Input", "_camera": "/Cam", "_scalingX": 2, "_scalingY": 1}]}
]})";

// The records keep events in order from Open on, so a test can compare the whole history or take
// moves.back() for the latest frame.
class AimingTest : public hr::test::GameFixture {
protected:
    PlayerInput* input = nullptr;
    GameObject* target = nullptr;
    std::vector<std::string> events;
    std::vector<Vec2> moves;
    Subscription s1, s2, s3;

    void Open() {
        WriteScene("game.json", json::parse(kAimScene));
        Start();
        ASSERT_TRUE(LoadGame());
        input = Get<PlayerInput>("UI/Input");
        target = Find("Target");
        s1 = input->Started.Subscribe([this] { events.push_back("Started"); });
        s2 = input->Finished.Subscribe([this] { events.push_back("Finished"); });
        s3 = input->OccurredInput.Subscribe([this](float x, float y) { moves.push_back({x, y}); });
        Frames(1);
    }
    // Projects the target back to pixels, so it compares directly with finger positions and the
    // aiming rectangle; the depth in s.z is dropped.
    Vec2 TargetOnScreen() {
        Vec3 s = Get<Camera>("Cam")->WorldToScreenPoint(target->position());
        return {s.x, s.y};
    }
};

TEST_F(AimingTest, AimingRectangleIsReadFromTheMarkersAroundTheScreenCentre) {
    Open();
    EXPECT_EQ(input->MinPosition(), (Vec2{70, 80}));  // 540 x 960: centre (270, 480)
    EXPECT_EQ(input->MaxPosition(), (Vec2{370, 780}));
    // Odd sizes show the rounding: 1081 / 2 gives 540 and 2401 / 2 gives 1200, so Min at (-200,
    // -400) lands on (340, 800), not (340.5, 800.5). Calling Start again works the rectangle out
    // anew.
    engine->SetScreenSize(1081, 2401);
    input->Start();
    EXPECT_EQ(input->MinPosition(), (Vec2{340, 800})) << "halves by integer division: 540 and 1200";
}

TEST_F(AimingTest, StartWindowHoldsTimeUntilTheFirstTouch) {
    Open();
    EXPECT_EQ(engine->timeScale(), 0.0f);
    double before = engine->time().time;
    Frames(30);
    EXPECT_EQ(engine->time().time, before);
    engine->input().PointerDown(0, {270, 480});
    Frames(1);
    EXPECT_FALSE(Find("UI/Start")->activeSelf());
    EXPECT_EQ(engine->timeScale(), 1.0f);
    EXPECT_EQ(events, (std::vector<std::string>{"Started"})) << "the same touch begins the drag";
}

TEST_F(AimingTest, PressAndReleaseWithoutMovementReportsZeroMoves) {
    Open();
    engine->input().PointerDown(0, {270, 480});
    Frames(3);
    engine->input().PointerUp(0, {270, 480});
    Frames(2);
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Finished"}));
    ASSERT_EQ(moves.size(), 3u) << "every frame while held, zeros included";
    for (Vec2 m : moves) EXPECT_EQ(m, (Vec2{0, 0}));
}

TEST_F(AimingTest, SecondFingerTakesOverWithoutAJump) {
    Open();
    engine->input().PointerDown(0, {100, 100});
    Frames(1);
    engine->input().PointerDown(1, {400, 600});  // joins silently
    engine->input().PointerMove(0, {110, 100});
    Frames(1);
    EXPECT_EQ(moves.back(), (Vec2{10, 0})) << "the first finger drives the aim";
    // The aim passes to the finger still down, measured from its own last place. Taking (400, 600)
    // minus (110, 100) instead would report a move of (290, 500).
    engine->input().PointerUp(0, {110, 100});
    Frames(1);
    EXPECT_EQ(moves.back(), (Vec2{0, 0})) << "no jump to the second finger's place";
    engine->input().PointerMove(1, {405, 603});
    Frames(1);
    EXPECT_EQ(moves.back(), (Vec2{5, 3}));
    EXPECT_EQ(events, (std::vector<std::string>{"Started"})) << "one finger still down";
    engine->input().PointerUp(1, {405, 603});
    Frames(1);
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Finished"}));
}

TEST_F(AimingTest, LiftingTheSecondFingerFirstOnlyDropsIt) {
    Open();
    engine->input().PointerDown(0, {100, 100});
    // All the pointer changes here fall before one frame, yet the move still counts from the press
    // at (100, 100): 104 - 100 = 4.
    engine->input().PointerDown(1, {300, 300});
    engine->input().PointerUp(1, {300, 300});
    engine->input().PointerMove(0, {104, 100});
    Frames(1);
    EXPECT_EQ(input->pointerCount(), 1u);
    EXPECT_EQ(moves.back(), (Vec2{4, 0}));
    EXPECT_EQ(events, (std::vector<std::string>{"Started"}));
}

TEST_F(AimingTest, DragIntoAnEdgeStopsThatAxisOnly) {
    Open();
    engine->input().PointerDown(0, {270, 480});
    Frames(1);
    Vec2 start = TargetOnScreen();
    // The camera looks straight down on the origin, where the target stands, so it projects to the
    // screen centre.
    EXPECT_NEAR(start.x, 270, 0.5);
    // Right by 30 finger pixels a frame (x2 on screen) and up by 10: the second step would pass
    // 370.
    Vec2 finger{270, 480};
    // Screen x goes from 270 to 330; the next step would reach 390, past 370, and is refused, as
    // is each later one, since it starts from 330 again. The target stops short of the edge and is
    // not clamped to it. Screen y gains 10 five times: 480 + 50 = 530.
    for (int i = 0; i < 5; ++i) {
        finger = finger + Vec2{30, 10};
        engine->input().PointerMove(0, finger);
        Frames(1);
    }
    Vec2 now = TargetOnScreen();
    EXPECT_NEAR(now.x, 330, 0.5) << "the step past MaxPosition.x = 370 is dropped";
    EXPECT_NEAR(now.y, 530, 0.5) << "vertical motion goes on";
    // A new drag starts from where the target is: no jump.
    engine->input().PointerUp(0, finger);
    engine->input().PointerDown(0, {50, 50});
    Frames(2);
    EXPECT_NEAR(TargetOnScreen().x, now.x, 0.5);
}

TEST_F(AimingTest, AStepOverAGapInTheSheetIsLost) {
    Open();
    Find("Sheet")->SetActive(false);  // nothing on the aiming layer: every ray misses
    engine->input().PointerDown(0, {270, 480});
    Frames(1);
    Vec3 before = target->position();
    engine->input().PointerMove(0, {280, 480});
    Frames(1);
    EXPECT_EQ(target->position(), before) << "the wall below is not on the aiming layer";
    Find("Sheet")->SetActive(true);
    // Travel is measured from the last frame's 280, not from the press: 270 + 5 x 2 = 280 on
    // screen, while a carried-over step would give 270 + 15 x 2 = 300.
    engine->input().PointerMove(0, {285, 480});
    Frames(1);
    EXPECT_NEAR(TargetOnScreen().x, 280, 0.5)
        << "only this frame's 5 pixels (x2) count; the lost step is gone";
}

}  // namespace
