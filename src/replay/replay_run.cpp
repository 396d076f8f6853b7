/*
 * Steps a fresh engine through a recorded run and gives a score only when the run's time is up on
 * exactly the recipe's last frame. The recipe, its build and its level are checked before the
 * engine is made, and each frame gets its input before it is stepped. Every refusal returns early
 * with ok still false and the reason in error.
 */
#include "replay/replay_run.hpp"

#include "platform/log.hpp"
#include "scenes/game_setup.hpp"
#include "tournament/build_id.hpp"
#include "tournament/run_recorder.hpp"

namespace hr {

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
    // Levels count from 0: a game of 3 levels takes 0 to 2 and refuses 3.
    if (recipe.level >= levels) {
        result.error = Cat("recipe: level ", recipe.level, " is not in this game (levels 0 to ",
                           levels - 1, ")");
        return result;
    }

    Engine engine(eo);
    SetUpGame(engine);
    if (!BeginReplay(engine, recipe, result.error)) return result;
    RunRecorder& run = RunRecorder::Of(engine);
    // FeedFrame hands back the place in the recipe where its next call goes on.
    std::size_t next = 0;
    for (std::uint64_t frame = 1; frame <= recipe.frames; ++frame) {
        next = FeedFrame(engine.input(), recipe, next, frame);
        engine.Step(recipe.frameTime);
        result.frames = frame;
        // Called before the state is looked at, so the run's last frame is reported too.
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
    // The loop cannot pass recipe.frames, so a difference here means the time was up too early, as
    // at frame 900 of 1000.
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
