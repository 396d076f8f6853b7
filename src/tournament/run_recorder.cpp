/*
 * The recording is driven by a small state machine: Arm puts it in Armed, the next scene load
 * moves it to Running, and TimeUp ends it in Done. Stop is the one way out of Running and takes
 * the input tap away as it goes. A run that is left early, lasts too long or changes its frame
 * time falls to Idle with its partial recipe still in place, so check state() before using
 * recipe().
 */
#include "tournament/run_recorder.hpp"

#include <array>

#include "platform/input.hpp"
#include "platform/log.hpp"
#include "platform/preferences.hpp"
#include "platform/secure_random.hpp"
#include "prefs/keys.hpp"
#include "tournament/build_id.hpp"

namespace hr {

RunRecorder::RunRecorder(Engine& engine) : engine_(engine) {
    loading_ = engine_.sceneLoading().Subscribe([this] { OnSceneLoading(); });
}

RunRecorder::~RunRecorder() {
    // The tap's lambda holds `this`, so it must not outlive the recorder.
    engine_.input().SetTap({});
}

RunRecorder& RunRecorder::Of(Engine& engine) {
    if (auto r = engine.system<RunRecorder>()) return *r;
    return engine.AddSystem(std::make_unique<RunRecorder>(engine));
}

std::uint64_t RunRecorder::LocalSeed() {
    std::array<std::uint8_t, 8> bytes;
    SecureRandomBytes(bytes);
    std::uint64_t seed = 0;
    // The first byte ends up highest: 0x12 then 0x34 gives 0x1234.
    for (std::uint8_t b : bytes) seed = seed << 8 | b;
    return seed;
}

void RunRecorder::Arm(std::uint64_t seed, std::string runId) {
    Stop(State::Armed);
    recipe_ = RunRecipe{};
    recipe_.seed = seed;
    runId_ = std::move(runId);
    score_.reset();
    begun_ = false;
}

void RunRecorder::OnSceneLoading() {
    if (state_ == State::Running) {
        // The player left the run (the settings window's restart): it has no score to check.
        LogWarning("tournament run left after ", frame(), " frames; it is not recorded");
        // Must come after the warning, since frame() gives 0 once the state is Idle.
        Stop(State::Idle);
        return;
    }
    if (state_ != State::Armed) return;
    state_ = State::Running;
    engine_.random().Seed(recipe_.seed);
    const Time& t = engine_.time();
    recipe_.build = SimulationBuildId();
    recipe_.level = engine_.prefs().GetInt(keys::CurrentLevel, 0);
    recipe_.screenWidth = engine_.screenWidth();
    recipe_.screenHeight = engine_.screenHeight();
    recipe_.clock = {t.time, t.realTime, t.fixedTime, engine_.fixedAccumulator(), t.timeScale};
    recipe_.frameTime = 0;  // the first frame tells
    // Frames are counted from here: with frameCount 500 at the load, an event at 503 is stored as
    // frame 3.
    startFrame_ = t.frameCount;
    engine_.input().SetTap([this](PointerKind kind, int pointer, Vec2 at) {
        recipe_.events.push_back({frame(), kind, pointer, at});
    });
}

std::uint64_t RunRecorder::frame() const {
    // Still grows after Done, because the engine's count goes on; the run's fixed length is
    // recipe_.frames.
    return state_ == State::Running || state_ == State::Done
               ? engine_.time().frameCount - startFrame_
               : 0;
}

bool RunRecorder::TakeBegin() {
    if (state_ != State::Running || begun_) return false;
    begun_ = true;
    return true;
}

void RunRecorder::Update(double) {
    if (state_ != State::Running) return;
    if (frame() > RecipeLimits::kMaxFrames || recipe_.events.size() > RecipeLimits::kMaxEvents) {
        // Held still for over an hour: no verifier would take the recipe, so none is kept.
        LogWarning("tournament run: longer than a recipe may be; the run is not recorded");
        Stop(State::Idle);
        return;
    }
    // Unscaled, so a change of timeScale does not count as a change of frame time.
    const double dt = engine_.time().unscaledDeltaTime;
    if (recipe_.frameTime == 0) recipe_.frameTime = dt;
    if (dt != recipe_.frameTime) {
        // A replay steps one frame time; a run that changed it cannot be played again.
        LogWarning("tournament run: a frame of ", dt, " s after frames of ", recipe_.frameTime,
                   " s; the run is not recorded");
        Stop(State::Idle);
    }
}

void RunRecorder::TimeUp(std::int32_t score) {
    // Timer calls this every frame once time is out; only the first call finds Running, so later
    // ones cannot move the score or length.
    if (state_ != State::Running) return;
    recipe_.frames = frame();
    score_ = score;
    Stop(State::Done);
}

void RunRecorder::Stop(State state) {
    engine_.input().SetTap({});
    state_ = state;
}

}  // namespace hr
