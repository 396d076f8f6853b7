/*
 * While the tournament flag is set, Update counts down, then hands the stored score to the
 * recorder and calls the tournament screen. The flag is read from the preferences each frame, so
 * clearing it is enough to stop the timer.
 */
#include "tournament/timer.hpp"

#include <cmath>
#include <cstdio>

#include "platform/platform.hpp"
#include "prefs/keys.hpp"
#include "tournament/leaderboard_manager.hpp"
#include "tournament/run_recorder.hpp"

namespace hr {

void Timer::Awake() {
    instance = this;
}

// A scene loaded for a tournament run starts the run here.
void Timer::Start() {
    if (RunRecorder::Of(engine()).TakeBegin()) LeaderboardManager::BeginRun(engine());
}

void Timer::Serialize(Archive& a) {
    a("timeRemaining", timeRemaining);
    a("timerText", timerText);
}

void Timer::Update() {
    const int inTournament = engine().prefs().GetInt(keys::IsInTournament, 0);
    if (inTournament == 0) return;
    if (timeRemaining > 0) {
        // The frame that crosses zero still returns below: with 0.01 s left and a 0.016 s step it
        // shows 00:00, and the time-up is handled on the next frame.
        timeRemaining -= float(engine().time().deltaTime);
        DisplayTime(timeRemaining);
        if (timeRemaining <= 10 && timerText) timerText->color = {1, 0, 0, 1};
        return;
    }
    LogInfo("Time's up! Player did not win within the time.");
    timeRemaining = 0;
    if (inTournament != 1) return;
    RunRecorder::Of(engine()).TimeUp(engine().prefs().GetInt(keys::TournamentScore, 0));
    // Repeated every frame until the upload clears the run's flag.
    if (LeaderboardManager* screen = LeaderboardManager::instance.Get()) screen->GamesUp();
}

std::string Timer::TextOf(float timeToDisplay) {
    const float t = timeToDisplay < 0 ? 0 : timeToDisplay;
    const long long minutes = (long long)std::floor(t / 60);
    const long long seconds = (long long)std::floor(std::fmod(t, 60.0f));
    char buffer[48];
    // %02 is a least width, so 6000 seconds gives "Timer: 100:00".
    std::snprintf(buffer, sizeof buffer, "Timer: %02lld:%02lld", minutes, seconds);
    return buffer;
}

void Timer::DisplayTime(float timeToDisplay) {
    if (timerText) timerText->text = TextOf(timeToDisplay);
}

}  // namespace hr
