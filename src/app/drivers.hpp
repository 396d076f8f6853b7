#pragma once
// What plays a headless run: nobody (the idle run: one tap on the play control, one tap to close
// the start window, then nothing), a script of pointer events, or the bot.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/math.hpp"

namespace hr {

class Engine;

class InputDriver {
public:
    virtual ~InputDriver() = default;
    // Called before every frame; queues pointer events on the engine's input.
    virtual void BeforeFrame(Engine& engine) = 0;
    // True for a player that plays on after an advert: in the window, its finger presses the
    // advert's close control once the countdown allows.
    virtual bool ClosesAdverts() const { return false; }
    // True once a player with a goal of its own has reached it; the headless run then ends.
    virtual bool Finished() const { return false; }
};

// Presses the menu's play control, then taps once to close the start window.
class IdleDriver : public InputDriver {
public:
    void BeforeFrame(Engine& engine) override;
    bool done() const { return stage_ == Stage::Done; }

private:
    enum class Stage { Play, StartWindow, Done };
    Stage stage_ = Stage::Play;
};

// Pointer events at given frames, one a line: "<frame> down|move|up <pointer> <x> <y>";
// '#' starts a comment. Screen pixels from the lower left corner.
class ScriptDriver : public InputDriver {
public:
    struct Step {
        uint64_t frame;
        enum Kind { Down, Move, Up } kind;
        int pointer;
        Vec2 position;
    };
    // False with `error` naming the line at fault.
    static bool Parse(const std::string& text, std::vector<Step>& out, std::string& error);
    static bool Load(const std::filesystem::path& file, std::vector<Step>& out, std::string& error);
    explicit ScriptDriver(std::vector<Step> steps) : steps_(std::move(steps)) {}
    void BeforeFrame(Engine& engine) override;
    bool ClosesAdverts() const override { return true; }

private:
    std::vector<Step> steps_;
    size_t next_ = 0;
};

}  // namespace hr
