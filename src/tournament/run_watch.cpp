/*
 * Plays a recorded run inside the live engine and afterwards gives the player's own game back.
 * Open finds the recipe, kept or fetched, and hands it to Watch, which checks it and puts Start
 * off to the end of the frame. Start sets the player's clocks, preferences and holds aside and
 * begins the replay; from then on Update queues input one frame ahead and compares the recorder's
 * progress with the recipe. Ended and Failed only stop the stepping: what Start swapped stays
 * swapped until Leave undoes it.
 */
#include "tournament/run_watch.hpp"

#include "backend/backend_client.hpp"
#include "backend/backend_game_controller.hpp"
#include "platform/analytics.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/preferences.hpp"
#include "platform/ui.hpp"
#include "prefs/keys.hpp"
#include "tournament/build_id.hpp"
#include "tournament/leaderboard_manager.hpp"
#include "tournament/run_playback.hpp"
#include "tournament/run_recorder.hpp"

namespace hr {

namespace {

constexpr int kStartScene = 0;
constexpr int kGameScene = 1;

}  // namespace

RunWatch::RunWatch(Engine& engine) : engine_(engine) {}
RunWatch::~RunWatch() = default;

RunWatch& RunWatch::Of(Engine& engine) {
    if (auto w = engine.system<RunWatch>()) return *w;
    return engine.AddSystem(std::make_unique<RunWatch>(engine));
}

// Never installs the watch, unlike Of. Null also between an accepted Watch and its Start, since
// state_ is still Off then.
RunWatch* RunWatch::Watching(Engine& engine) {
    RunWatch* w = engine.system<RunWatch>();
    return w && w->state_ != State::Off ? w : nullptr;
}

std::string RunWatch::CannotPlay(const RunRecipe& recipe) const {
    if (std::string e = CheckRecipe(recipe); !e.empty()) return e;
    if (recipe.build != SimulationBuildId())
        return "the run was played on another version (" + recipe.build + ")";
    if (recipe.screenWidth != engine_.screenWidth() ||
        recipe.screenHeight != engine_.screenHeight())
        return Cat("the run was played on a screen of ", recipe.screenWidth, "x",
                   recipe.screenHeight, ", this game's is ", engine_.screenWidth(), "x",
                   engine_.screenHeight());
    return {};
}

bool RunWatch::Watch(const RunRecipe& recipe, Shown shown, std::string& error) {
    // starting_ covers the gap in which a watch is accepted but state_ is still Off; without it a
    // second call in the same frame would queue Start twice.
    if (state_ != State::Off || starting_) {
        error = "a run is being watched already";
        return false;
    }
    error = CannotPlay(recipe);
    if (!error.empty()) return false;
    // A copy, so the watch goes on even if Remember later drops the entry this recipe came from.
    recipe_ = recipe;
    shown_ = std::move(shown);
    starting_ = true;
    // Inside a frame (a press, an answer) the run's clocks and scene would meet the rest of it.
    engine_.AfterFrame([this] { Start(); });
    return true;
}

void RunWatch::Start() {
    starting_ = false;
    next_ = 0;
    paused_ = doubleSpeed_ = false;
    failure_.clear();
    ownTime_ = engine_.time();
    ownAccumulator_ = engine_.fixedAccumulator();
    BackendGameController* backend = BackendGameController::Instance.Get();
    canvasWasActive_ = backend && backend->gameObject()->activeSelf();
    if (HttpClient* http = HttpClient::Of(engine_)) {
        // The earlier hold is saved rather than assumed off, so a network already held before the
        // watch is still held after Leave.
        networkWasHeld_ = http->held();
        http->SetHeld(true);
    }
    if (Analytics* analytics = engine_.system<Analytics>()) {
        analyticsWasHeld_ = analytics->held();
        analytics->SetHeld(true);
    }
    // Empty, as a verifier's: what the run reads and writes stays the run's.
    own_ = engine_.SwapPreferences(std::make_unique<Preferences>(std::filesystem::path()));
    // Set before BeginReplay, so that Watching already finds this watch while the replay is being
    // set up.
    state_ = State::Playing;
    std::string error;
    if (!BeginReplay(engine_, recipe_, error)) {
        Fail(error);
        return;
    }
    // Update runs only once a frame is under way, so the first frame's events have to be queued
    // here.
    next_ = FeedFrame(engine_.input(), recipe_, next_, 1);
    LogInfo("watching run ", shown_.runId, ": ", recipe_.frames, " frames");
}

// `done` may run before Open returns, when the recipe is kept or the read is refused. An empty
// error means Watch accepted the run; a replay that then fails to begin shows in state() and
// failure() instead.
void RunWatch::Open(const std::string& runId, std::function<void(const std::string& error)> done) {
    auto watch = [this, done](const RunRecipe& recipe, const Shown& shown) {
        std::string error;
        Watch(recipe, shown, error);
        if (!error.empty()) LogWarning("run ", shown.runId, " cannot be watched: ", error);
        if (done) done(error);
    };
    if (const auto* kept = Remembered(runId)) {
        watch(kept->first, kept->second);
        return;
    }
    BackendClient* client = BackendClient::Of(engine_);
    if (!client || reading_) {
        if (done) done(client ? "a run is being read already" : "no backend to read the run from");
        return;
    }
    reading_ = true;
    client->GetRunRecipe(
        lifetime_, runId,
        [this, runId, watch, done](const WatchedRunRecipe& answer) {
            reading_ = false;
            std::string error;
            std::optional<RunRecipe> recipe = RecipeFromJson(answer.recipe, error);
            if (!recipe) {
                LogWarning("run ", runId, ": its recipe cannot be read: ", error);
                if (done) done("its recipe cannot be read: " + error);
                return;
            }
            // The first ten characters are the day: "2025-03-05T10:00:00Z" gives "2025-03-05". A
            // shorter text is kept whole.
            Shown shown{runId, answer.displayName.value_or(""), answer.score,
                        answer.started.substr(0, 10)};
            // Kept before the watch is tried, so a run refused now, say because another is
            // playing, needs no second read.
            Remember(runId, *recipe, shown);
            watch(*recipe, shown);
        },
        [this, runId, done](const BackendError& e) {
            reading_ = false;
            LogWarning("run ", runId, " could not be read: ", e.Report());
            if (done) done("the run could not be read: " + e.Report());
        });
}

void RunWatch::Remember(const std::string& runId, const RunRecipe& recipe, const Shown& shown) {
    if (Remembered(runId)) return;
    // The oldest read goes first, however often it was watched: a ninth run pushes out the first
    // of eight.
    if (remembered_.size() >= kRememberedRuns) remembered_.pop_front();
    remembered_.push_back({runId, {recipe, shown}});
}

const std::pair<RunRecipe, RunWatch::Shown>* RunWatch::Remembered(const std::string& runId) const {
    // The pointer returned holds until Remember drops that entry; adding or removing at a deque's
    // ends moves no other element.
    for (const auto& [id, kept] : remembered_)
        if (id == runId) return &kept;
    return nullptr;
}

int RunWatch::StepsFor(int due) const {
    if (state_ != State::Playing || paused_) return 0;
    return doubleSpeed_ ? 2 * due : due;
}

std::int32_t RunWatch::score() const {
    const RunRecorder& run = RunRecorder::Of(engine_);
    if (run.score()) return *run.score();
    // Until the recorder has a score, the running count comes from the preference store, which is
    // the run's own during a watch. When Off that store is the player's, hence 0.
    return state_ == State::Off ? 0 : engine_.prefs().GetInt(keys::TournamentScore, 0);
}

std::uint64_t RunWatch::frame() const {
    if (state_ == State::Off) return 0;
    const RunRecorder& run = RunRecorder::Of(engine_);
    return run.state() == RunRecorder::State::Done ? run.recipe().frames : run.frame();
}

void RunWatch::End() {
    state_ = State::Ended;
    // The score is the run's player's, uploaded long ago: the time-up panel shows it alone.
    LeaderboardManager* board = LeaderboardManager::instance.Get();
    if (!board || !board->TimerUpPanelOnTournament) return;
    std::vector<Button*> controls;
    board->TimerUpPanelOnTournament->GetComponentsInChildren(controls);
    for (Button* control : controls) control->gameObject()->SetActive(false);
}

void RunWatch::Fail(std::string why) {
    // Logged before the move below empties `why`.
    LogWarning("watched run ", shown_.runId, ": ", why);
    failure_ = std::move(why);
    state_ = State::Failed;
}

void RunWatch::Update(double) {
    if (state_ != State::Playing) return;
    RunRecorder& run = RunRecorder::Of(engine_);
    const std::uint64_t at = run.frame();
    switch (run.state()) {
        case RunRecorder::State::Done:
            // The time-up must fall on the recipe's last frame exactly. For 7200 frames, Done at
            // 7199 fails here, Running at 7200 fails below, and only Done at 7200 ends well.
            if (at != recipe_.frames)
                Fail(Cat("the run's time was up at frame ", at, ", the recipe says ",
                         recipe_.frames));
            else
                End();
            return;
        case RunRecorder::State::Running:
            if (at >= recipe_.frames) {
                Fail(Cat("the run's time was not up after the recipe's ", recipe_.frames,
                         " frames"));
                return;
            }
            // Delivered at the start of the next frame, as the run took them.
            next_ = FeedFrame(engine_.input(), recipe_, next_, at + 1);
            return;
        default:
            Fail(Cat("the run ended at frame ", at, " without its time being up"));
            return;
    }
}

void RunWatch::Leave() {
    if (state_ == State::Off) return;
    // Read before Drop, because the count comes from the recorder.
    const std::uint64_t played = frame();
    // The run's scene goes while the run's store is in place, so its last writes stay the run's.
    RunRecorder::Of(engine_).Drop();
    engine_.LoadSceneNow(kStartScene);
    engine_.SwapPreferences(std::move(own_));
    if (HttpClient* http = HttpClient::Of(engine_)) http->SetHeld(networkWasHeld_);
    if (Analytics* analytics = engine_.system<Analytics>()) analytics->SetHeld(analyticsWasHeld_);
    // The game's own clocks go on as if it had run on meanwhile: its timed calls and waits
    // (the objects kept across loads) see no time go back.
    const double watched = double(played) * recipe_.frameTime;
    // With 600 frames of 0.02 s played, a clock set aside at 100 s resumes at 112 s. Pauses and
    // double speed don't count, as only played frames do.
    Time& t = engine_.time();
    t.time = ownTime_.time + watched;
    t.realTime = ownTime_.realTime + watched;
    t.fixedTime = ownTime_.fixedTime + watched;
    t.timeScale = ownTime_.timeScale;
    engine_.SetFixedAccumulator(ownAccumulator_);
    if (BackendGameController* backend = BackendGameController::Instance.Get())
        backend->gameObject()->SetActive(canvasWasActive_);
    // Off before the game scene loads, so objects waking in it find no watch.
    state_ = State::Off;
    engine_.LoadSceneNow(kGameScene);
    LogInfo("left the watched run ", shown_.runId, " after ", played, " frames");
}

}  // namespace hr
