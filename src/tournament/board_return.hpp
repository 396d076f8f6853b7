#pragma once
// The way back to the board after a tournament run: the upload reloads the game scene, which
// opens on the menu; the player lands on the board of the tournament just played instead, once
// every answer of the upload is in (the high score, the statistic, the run's recipe), so that
// the board read then holds the run's score and its run. Kept by the engine across the scene
// load; a failed upload comes back to the board all the same.
#include "platform/engine.hpp"
#include "tournament/leaderboard_manager.hpp"

namespace hr {

class BoardReturn : public EngineSystem {
public:
    explicit BoardReturn(Engine& engine) : engine_(engine) {}
    static BoardReturn& Of(Engine& engine);

    // The kind of the run that starts: its own scene is loaded afresh.
    void Played(LeaderboardManager::TournamentType kind) { kind_ = kind; }
    // At the upload, before the scene load it asks for: one answer awaited (the high score's).
    void Await();
    // More answers to await (the calls that the high score's answer sends on).
    void Expect(int more) { pending_ += more; }
    // One awaited answer came, or will not come.
    void Answered();
    // Opens the board once the scene has loaded again and the upload is answered.
    void Update(double dt) override;

    bool waiting() const { return waiting_; }

private:
    Engine& engine_;
    bool waiting_ = false;
    int pending_ = 0;
    int loadsAtUpload_ = 0;
    LeaderboardManager::TournamentType kind_ = LeaderboardManager::TournamentType::DAILY;
};

}  // namespace hr
