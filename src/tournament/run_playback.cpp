#include "tournament/run_playback.hpp"

#include "backend/backend_game_controller.hpp"
#include "platform/input.hpp"
#include "platform/preferences.hpp"
#include "prefs/keys.hpp"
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

}  // namespace hr
