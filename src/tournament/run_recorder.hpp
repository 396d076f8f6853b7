#pragma once
// Records a tournament run's recipe while it plays. Armed with the run's seed when the player
// starts the run; the game scene's load that follows seeds the engine's generator, notes the
// clocks and the level, and from then on every pointer event the engine takes is kept with its
// frame, until the run's time is up. A replay arms it the same way, so the two start alike.
#include <cstdint>
#include <optional>

#include "platform/engine.hpp"
#include "tournament/run_recipe.hpp"

namespace hr {

class RunRecorder : public EngineSystem {
public:
    enum class State { Idle, Armed, Running, Done };

    explicit RunRecorder(Engine& engine);
    ~RunRecorder() override;
    // The engine's recorder, installed on first use.
    static RunRecorder& Of(Engine& engine);

    // The next scene load starts a run with this seed; a run on its way is dropped. `runId`: the
    // server's name of the run, for its upload (empty: a run the server did not hand out).
    void Arm(std::uint64_t seed, std::string runId = {});
    const std::string& runId() const { return runId_; }
    // Forgets the run on its way, armed or played (a watched run left): no recipe, no score.
    void Drop() { Stop(State::Idle); }
    // True once per run, for the one who sets the run's scene up (the run's timer).
    bool TakeBegin();
    // The run's time is up: the score is kept and the recipe is complete. Later calls change
    // nothing.
    void TimeUp(std::int32_t score);

    State state() const { return state_; }
    // The score at the time-up (the run's score), once the run is done.
    std::optional<std::int32_t> score() const { return score_; }
    // The run's frames so far (the frame that is running counts).
    std::uint64_t frame() const;
    // The recipe as far as it goes; complete once state() is Done.
    const RunRecipe& recipe() const { return recipe_; }

    void Update(double dt) override;

    // A seed for a run the server has not given one: from the system's entropy.
    static std::uint64_t LocalSeed();

private:
    void OnSceneLoading();
    void Stop(State state);

    Engine& engine_;
    Subscription loading_;
    State state_ = State::Idle;
    bool begun_ = false;
    std::uint64_t startFrame_ = 0;
    std::optional<std::int32_t> score_;
    RunRecipe recipe_;
    std::string runId_;
};

}  // namespace hr
