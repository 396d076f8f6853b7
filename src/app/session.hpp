#pragma once
// One run of the game: the engine set up with the game's scenes, started at the start scene,
// and a printer of notable moments. The headless runner and the desktop window both drive it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/engine.hpp"

namespace hr {

struct SessionOptions {
    uint64_t seed = 1;
    std::filesystem::path dataDir;
    std::filesystem::path assetsDir;
    std::optional<int> level;  // stored as "CurrentLevel" before the first scene loads
    int width = 540, height = 960;
};

struct RunTally {
    int firesLit = 0, firesOut = 0, arsonistsFallen = 0, wins = 0, losses = 0, advances = 0,
        hits = 0;
};

class Session {
public:
    explicit Session(const SessionOptions& options);
    ~Session();
    Engine& engine() { return *engine_; }
    const RunTally& tally() const { return tally_; }
    // Every notable moment goes here as one line of text (nothing by default).
    void SetEventPrinter(std::function<void(const std::string&)> printer) {
        printer_ = std::move(printer);
    }
    bool started() const { return started_; }

private:
    std::unique_ptr<Engine> engine_;
    Subscription notes_;
    RunTally tally_;
    std::function<void(const std::string&)> printer_;
    bool started_ = false;
};

// Widget helpers for drivers: the centre of an active, interactable button by object name.
std::optional<Vec2> FindButtonCentre(Engine& engine, const std::string& name);
// The centre of an active text field by object name, where a finger presses to type in it.
std::optional<Vec2> FindFieldCentre(Engine& engine, const std::string& name);
bool IsObjectActive(Engine& engine, const std::string& name);
// True when a press at `at` would land on the object (or one of its children) first.
bool Reaches(Engine& engine, const GameObject& object, Vec2 at);
bool Reaches(Engine& engine, const std::string& name, Vec2 at);

}  // namespace hr
