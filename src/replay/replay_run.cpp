#include "replay/replay_run.hpp"

#include "backend/backend_game_controller.hpp"
#include "platform/input.hpp"
#include "platform/log.hpp"
#include "platform/preferences.hpp"
#include "prefs/keys.hpp"
#include "scenes/game_setup.hpp"
#include "tournament/build_id.hpp"
#include "tournament/run_recorder.hpp"

namespace hr {

namespace {

constexpr int kGameScene = 1;

void Feed(Input& input, const RecipePointer& e) {
    switch (e.kind) {
        case PointerKind::Down:
            input.PointerDown(e.pointer, e.position);
            break;
        case PointerKind::Move:
            input.PointerMove(e.pointer, e.position);
            break;
        case PointerKind::Up:
            input.PointerUp(e.pointer, e.position);
            break;
    }
}

// In the game the backend's canvas was loaded with the first scene and kept; by the run its
// login is done and its panels are closed. Here it comes with the run's scene and would cover
// the screen with its login overlay: a closed canvas takes no press, as in the game.
void CloseBackendCanvas() {
    if (BackendGameController* backend = BackendGameController::Instance.Get())
        backend->gameObject()->SetActive(false);
}

}  // namespace

std::size_t FeedFrame(Input& input, const RunRecipe& recipe, std::size_t next,
                      std::uint64_t frame) {
    for (; next < recipe.events.size() && recipe.events[next].frame == frame; ++next)
        Feed(input, recipe.events[next]);
    return next;
}

bool BeginReplay(Engine& engine, const RunRecipe& recipe, std::string& error) {
    engine.prefs().SetInt(keys::CurrentLevel, recipe.level);
    engine.prefs().SetInt(keys::IsInTournament, 1);
    Time& t = engine.time();
    t.time = recipe.clock.time;
    t.realTime = recipe.clock.realTime;
    t.fixedTime = recipe.clock.fixedTime;
    t.timeScale = recipe.clock.timeScale;
    engine.SetFixedAccumulator(recipe.clock.fixedAccumulator);
    RunRecorder::Of(engine).Arm(recipe.seed);
    if (!engine.LoadSceneNow(kGameScene)) {
        error = "the game scene could not be loaded";
        return false;
    }
    CloseBackendCanvas();
    return true;
}

ReplayResult ReplayRun(const RunRecipe& recipe, const ReplayOptions& options) {
    ReplayResult result;
    result.build = SimulationBuildId();
    if (std::string e = CheckRecipe(recipe); !e.empty()) {
        result.error = e;
        return result;
    }
    if (options.sameBuildOnly && recipe.build != result.build) {
        result.error = "recipe of build " + recipe.build + "; this is build " + result.build;
        return result;
    }
    EngineOptions eo;
    eo.seed = recipe.seed;
    eo.assetsDir = options.assetsDir.empty() ? FindAssetsDir({}) : options.assetsDir;
    eo.screenWidth = recipe.screenWidth;
    eo.screenHeight = recipe.screenHeight;
    std::string why;
    const int levels = CountLevels(eo.assetsDir, why);
    if (levels < 0) {
        result.error = "the game's scene could not be read: " + why;
        return result;
    }
    if (recipe.level >= levels) {
        result.error = Cat("recipe: level ", recipe.level, " is not in this game (levels 0 to ",
                           levels - 1, ")");
        return result;
    }

    Engine engine(eo);
    SetUpGame(engine);
    if (!BeginReplay(engine, recipe, result.error)) return result;
    RunRecorder& run = RunRecorder::Of(engine);
    std::size_t next = 0;
    for (std::uint64_t frame = 1; frame <= recipe.frames; ++frame) {
        next = FeedFrame(engine.input(), recipe, next, frame);
        engine.Step(recipe.frameTime);
        result.frames = frame;
        if (options.afterFrame) options.afterFrame(engine, frame);
        if (run.state() != RunRecorder::State::Running) break;
    }
    if (run.state() != RunRecorder::State::Done) {
        result.error =
            run.state() == RunRecorder::State::Running
                ? Cat("the run's time was not up after the recipe's ", recipe.frames, " frames")
                : Cat("the run ended at frame ", result.frames,
                      " without its time being up (the scene was left)");
        return result;
    }
    if (result.frames != recipe.frames) {
        result.error = Cat("the run's time was up at frame ", result.frames, ", the recipe says ",
                           recipe.frames);
        return result;
    }
    result.ok = true;
    result.score = *run.score();
    return result;
}

}  // namespace hr
