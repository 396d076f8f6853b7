#pragma once
// A verified tournament run watched in the game: any player's run, its recipe read from the
// server, played again in the game's own engine as the verifier plays it, frame by frame, so
// that it makes the same score. While it plays nothing of the watcher's own is touched: the
// preference store is one of the run's own (in memory, empty as a verifier's), the network and
// the analytics are held (nothing leaves the game, no event is the player's), and the watcher's
// presses never reach the run (the window's watch bar takes them all). The front end steps the
// engine as the watch says:
// not at all while paused or after the time-up, twice a frame at double speed; the watch feeds
// the recipe's pointer events at their frames. Leaving puts the player's store, network, clocks
// and backend canvas back and loads the game scene again.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/engine.hpp"
#include "tournament/run_recipe.hpp"

namespace hr {

class Preferences;

class RunWatch : public EngineSystem {
public:
    enum class State { Off, Playing, Ended, Failed };
    // What the board showed of the run.
    struct Shown {
        std::string runId;
        std::string playerName;
        std::int32_t score = 0;
        std::string date;  // "2025-03-05"
    };

    explicit RunWatch(Engine& engine);
    ~RunWatch() override;
    // The engine's watch, installed on first use.
    static RunWatch& Of(Engine& engine);
    // The engine's watch while a run is watched (playing, or ended and not left), else null.
    static RunWatch* Watching(Engine& engine);

    // Whether this game can play `recipe` exactly: empty when it can, else why not (another
    // build, another screen, a recipe out of bounds).
    std::string CannotPlay(const RunRecipe& recipe) const;
    // Plays `recipe` in place of the scene on screen from the end of this frame on (at once
    // between frames); false with `error`, and nothing changed, when it cannot be played.
    bool Watch(const RunRecipe& recipe, Shown shown, std::string& error);
    // The verified run `runId` watched: its recipe kept from an earlier read, or read from the
    // server (the one call a watch makes). `done` gets "" once the watch starts, or why not.
    void Open(const std::string& runId, std::function<void(const std::string& error)> done);
    // Whether a read for Open is on its way.
    bool reading() const { return reading_; }
    // Back to the game as it was before the watch. Between frames only (the window's bar).
    void Leave();

    // Recipes read from the server, kept for the game's life (the latest few): a verified run
    // never changes, so a second watch of it needs no read.
    void Remember(const std::string& runId, const RunRecipe& recipe, const Shown& shown);
    // The recipe kept for `runId` and what the board showed of it, or null.
    const std::pair<RunRecipe, Shown>* Remembered(const std::string& runId) const;

    // The frames to step now for `due` frames of the front end's clock, each frameTime() long;
    // asked again before each (the time-up may come on the first of two).
    int StepsFor(int due) const;
    double frameTime() const { return recipe_.frameTime; }
    void TogglePause() { paused_ = !paused_; }
    void ToggleSpeed() { doubleSpeed_ = !doubleSpeed_; }
    bool paused() const { return paused_; }
    bool doubleSpeed() const { return doubleSpeed_; }

    State state() const { return state_; }
    const Shown& shown() const { return shown_; }
    // The run's score so far; at the time-up, the run's score.
    std::int32_t score() const;
    std::uint64_t frame() const;
    std::uint64_t frames() const { return recipe_.frames; }
    // Why the run did not play as it was recorded, when Failed.
    const std::string& failure() const { return failure_; }

    // Step 8 of a frame: the next frame's events are queued, and the time-up is seen.
    void Update(double dt) override;

private:
    static constexpr std::size_t kRememberedRuns = 8;
    void Start();
    void End();
    void Fail(std::string why);

    Engine& engine_;
    State state_ = State::Off;
    RunRecipe recipe_;
    Shown shown_;
    std::size_t next_ = 0;  // the recipe's next event
    bool reading_ = false;
    Object lifetime_;        // owns the recipe's read
    bool starting_ = false;  // to start at the end of this frame
    bool paused_ = false;
    bool doubleSpeed_ = false;
    std::string failure_;
    // The game's own, kept aside while the run plays.
    std::unique_ptr<Preferences> own_;
    Time ownTime_;
    double ownAccumulator_ = 0;
    bool canvasWasActive_ = false;
    bool networkWasHeld_ = false;
    bool analyticsWasHeld_ = false;
    std::deque<std::pair<std::string, std::pair<RunRecipe, Shown>>> remembered_;
};

}  // namespace hr
