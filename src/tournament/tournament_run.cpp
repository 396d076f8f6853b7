// The tournament run: started from the screen in a game scene loaded for it (so that a replay
// of its recipe starts from the same scene), counted down by the Timer, ended on the time-up
// panel by sending the score and reloading the game scene.
#include <functional>
#include <memory>

#include "backend/backend_client.hpp"
#include "level/level_loader.hpp"
#include "level/progress_bar.hpp"
#include "platform/platform.hpp"
#include "prefs/keys.hpp"
#include "shell/ads_controller.hpp"
#include "tournament/board_return.hpp"
#include "tournament/leaderboard_manager.hpp"
#include "tournament/run_recorder.hpp"
#include "tournament/timer.hpp"

namespace hr {

namespace {

constexpr int kGameScene = 1;
constexpr float kRunSeconds = 120;

// The fire budget is not a thing of the run: its fill, its slider and its own picture go.
void ShowProgressBar(bool show) {
    ProgressBar* bar = ProgressBar::instance.Get();
    if (!bar) return;
    if (Image* fill = bar->_filledImage.Get()) fill->gameObject()->SetActive(show);
    if (Slider* slider = bar->_slider.Get()) slider->gameObject()->SetActive(show);
    if (Image* own = bar->GetComponent<Image>()) own->SetEnabled(show);
}

// The run's statistic; `owner` keeps the handlers alive through the scene reload. `done` runs
// after either answer.
void PostScore(BackendClient& client, std::shared_ptr<Object> owner, std::int32_t score,
               std::function<void()> done = {}) {
    client.UpdateStatistics(
        *owner, {StatisticValue{"PlayerScore", score}},
        [owner, done](const StatisticsResult&) {
            LogInfo("Score posted to leaderboard: PlayerScore");
            if (done) done();
        },
        [owner, done](const BackendError& e) {
            LeaderboardManager::LogLeaderboardFailure(e);
            if (done) done();
        });
}

void UploadRun(BackendClient& client, std::shared_ptr<Object> owner, const std::string& runId,
               std::int32_t score, const nlohmann::json& recipe, std::function<void()> done) {
    client.UploadTournamentRun(
        *owner, runId, score, recipe,
        [owner, done](const TournamentRunUpload& r) {
            LogInfo("tournament run ", r.runId, " sent to be played again: ", r.status);
            done();
        },
        [owner, done](const BackendError& e) {
            LogWarning("tournament run: the recipe was not taken (", e.Report(),
                       "); the score stays unverified");
            done();
        });
}

}  // namespace

void LeaderboardManager::StartTournament() {
    if (askingForRun_) return;
    BackendClient* client = BackendClient::Of(engine());
    if (!client || !client->loggedIn()) {
        LogWarning("tournament run: no backend to hand out a run; its score stays unverified");
        StartTournamentWith(RunRecorder::LocalSeed());
        return;
    }
    askingForRun_ = true;
    client->StartTournamentRun(
        *this,
        [this](const TournamentRunStart& run) {
            askingForRun_ = false;
            if (run.runId.empty() || run.seed < 0) {
                LogWarning("tournament run: the server's run has no id or seed; unverified");
                StartTournamentWith(RunRecorder::LocalSeed());
                return;
            }
            StartTournamentWith(std::uint64_t(run.seed), run.runId);
        },
        [this](const BackendError& e) {
            askingForRun_ = false;
            LogWarning("tournament run: the server handed out no run (", e.Report(),
                       "); its score stays unverified");
            StartTournamentWith(RunRecorder::LocalSeed());
        });
}

void LeaderboardManager::StartTournamentWith(std::uint64_t seed, const std::string& runId) {
    RunRecorder::Of(engine()).Arm(seed, runId);
    BoardReturn::Of(engine()).Played(tournamentType);  // the run's scene knows no kind
    engine().prefs().SetInt(keys::IsInTournament, 1);
    engine().LoadScene(kGameScene);
}

// The screen is hidden in the run's scene, so its manager has not woken: the run finds it.
void LeaderboardManager::BeginRun(Engine& engine) {
    LeaderboardManager* screen = instance.Get();
    if (!screen)
        if (auto all = engine.FindObjectsOfType<LeaderboardManager>(true); !all.empty())
            screen = all.front();
    if (!screen) {
        LogError("tournament run: the scene has no tournament screen");
        return;
    }
    instance = screen;
    if (GameManager* menu = GameManager::instance.Get()) {
        menu->Play();
        if (menu->LevelLoader) menu->LevelLoader->SetActive(true);
        if (menu->LevelGameObject) menu->LevelGameObject->SetActive(true);
    }
    for (const Ref<GameObject>& o : screen->runObjects)
        if (o) o->SetActive(true);
    ShowProgressBar(false);
    if (Timer* timer = screen->timer.Get()) timer->timeRemaining = kRunSeconds;
    if (screen->TimerText) screen->TimerText->SetActive(true);
    if (screen->TimerBG) screen->TimerBG->SetActive(true);
}

void LeaderboardManager::GamesUp() {
    // The score stands at the time-up: that is what a replay of the run finds.
    Playerscore = RunRecorder::Of(engine()).score().value_or(
        engine().prefs().GetInt(keys::TournamentScore, 0));
    if (PlayerscoreText) PlayerscoreText->text = std::to_string(Playerscore);
    if (TimerUpPanelOnTournament) TimerUpPanelOnTournament->SetActive(true);
    ShowProgressBar(true);
    LogError("Score: ", Playerscore);
}

void LeaderboardManager::UploadScore() {
    BoardReturn::Of(engine()).Await();
    CheckHighScore(Playerscore);
    if (TimerText) TimerText->SetActive(false);
    if (TimerBG) TimerBG->SetActive(false);
    if (TimerUpPanelOnTournament) TimerUpPanelOnTournament->SetActive(false);
    engine().prefs().SetInt(keys::IsInTournament, 0);
    if (AdsController* ads = AdsController::Instance.Get()) ads->ShowAdInterstatial();
    Playerscore = 0;
    engine().LoadScene(kGameScene);
}

// The answers come after the scene reload has taken this screen away, so the upload's handlers
// belong to an owner of their own that lives as long as they wait, and touch nothing of the
// scene.
void LeaderboardManager::CheckHighScore(std::int32_t score) {
    LogInfo(" Player Tournament Score ", score);
    BackendClient* client = BackendClient::Of(engine());
    BoardReturn& back = BoardReturn::Of(engine());
    if (!client) {
        back.Answered();
        return;
    }
    auto upload = std::make_shared<Object>();
    // The run's recipe goes after the score, for the server to play the run again; a run the
    // server did not hand out (or one not recorded whole) stays unverified.
    const RunRecorder& recorder = RunRecorder::Of(engine());
    std::optional<nlohmann::json> recipe;
    std::string runId = recorder.runId();
    if (!runId.empty() && recorder.state() == RunRecorder::State::Done && recorder.score() == score)
        recipe = RecipeToJson(recorder.recipe());
    client->ExecuteFunction(
        *upload, {"UpdateHighScore", nlohmann::ordered_json{{"amount", score}}, false},
        [client, upload, score, runId, recipe, &back](const FunctionResult&) {
            LogInfo("Updated score ", score);
            back.Expect(recipe ? 2 : 1);
            back.Answered();
            PostScore(*client, upload, score, [&back] { back.Answered(); });
            if (recipe)
                UploadRun(*client, upload, runId, score, *recipe, [&back] { back.Answered(); });
        },
        [upload, &back](const BackendError&) { back.Answered(); });
}

void LeaderboardManager::PostScoreToLeaderboard(std::int32_t score) {
    BackendClient* client = BackendClient::Of(engine());
    if (!client) return;
    PostScore(*client, std::make_shared<Object>(), score);
}

}  // namespace hr
