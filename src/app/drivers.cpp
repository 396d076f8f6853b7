/*
 * Queues touches on the engine's input just before a frame runs. The idle player moves through its
 * stages one way and looks again each frame until the control it waits for can be touched. The
 * script player works in two parts: parsing turns text into steps in frame order, and a cursor
 * then walks them as frames come due, sending each step once. The order checked while parsing is
 * what lets the cursor stop at the first step that is not due yet.
 */
#include "app/drivers.hpp"

#include <fstream>
#include <sstream>

#include "app/session.hpp"
#include "platform/platform.hpp"

namespace hr {

void IdleDriver::BeforeFrame(Engine& engine) {
    switch (stage_) {
        case Stage::Play:
            // Without a reachable button the stage stays as it is and the search runs again before
            // the next frame.
            if (auto c = FindButtonCentre(engine, "Play")) {
                engine.input().PointerDown(0, *c);
                engine.input().PointerUp(0, *c);
                stage_ = Stage::StartWindow;
            }
            break;
        case Stage::StartWindow:
            // The touch that closes the start window lands on play, not on a panel over it.
            if (Vec2 centre{engine.screenWidth() / 2.0f, engine.screenHeight() / 2.0f};
                IsObjectActive(engine, "Start Window") && Reaches(engine, "Gameplay", centre)) {
                // A screen of 540 by 960 is tapped at (270, 480).
                engine.input().PointerDown(0, centre);
                engine.input().PointerUp(0, centre);
                stage_ = Stage::Done;
            }
            break;
        case Stage::Done:
            break;
    }
}

bool ScriptDriver::Parse(const std::string& text, std::vector<Step>& out, std::string& error) {
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    out.clear();
    while (std::getline(in, line)) {
        ++lineNo;
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream ls(line);
        std::string kind;
        Step s{};
        if (!(ls >> s.frame)) {
            // A line left blank, or emptied by cutting its comment, also fails to give a frame
            // number. It is skipped, and the \r lets blank lines with Windows line ends through as
            // well.
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            error = "line " + std::to_string(lineNo) +
                    ": expected '<frame> down|move|up <pointer> <x> <y>'";
            return false;
        }
        if (!(ls >> kind >> s.pointer >> s.position.x >> s.position.y)) {
            error = "line " + std::to_string(lineNo) +
                    ": expected '<frame> down|move|up <pointer> <x> <y>'";
            return false;
        }
        if (kind == "down")
            s.kind = Step::Down;
        else if (kind == "move")
            s.kind = Step::Move;
        else if (kind == "up")
            s.kind = Step::Up;
        else {
            error = "line " + std::to_string(lineNo) + ": unknown pointer action '" + kind + "'";
            return false;
        }
        // Equal frames pass and keep their file order, so a down and an up may share one frame.
        if (!out.empty() && s.frame < out.back().frame) {
            error = "line " + std::to_string(lineNo) + ": frames must not go backwards";
            return false;
        }
        out.push_back(s);
    }
    return true;
}

bool ScriptDriver::Load(const std::filesystem::path& file, std::vector<Step>& out,
                        std::string& error) {
    std::ifstream in(file);
    if (!in) {
        error = "cannot open input script " + file.string();
        return false;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    if (!Parse(buf.str(), out, error)) {
        error = file.string() + ": " + error;
        return false;
    }
    return true;
}

void ScriptDriver::BeforeFrame(Engine& engine) {
    // Events for frame N are queued before frame N runs (frames count from 1).
    uint64_t frame = engine.time().frameCount + 1;
    // With frameCount at 9 the next frame is 10: steps for frame 10 go out now, and so does a step
    // for an earlier frame, such as 0.
    while (next_ < steps_.size() && steps_[next_].frame <= frame) {
        const Step& s = steps_[next_++];
        switch (s.kind) {
            case Step::Down:
                engine.input().PointerDown(s.pointer, s.position);
                break;
            case Step::Move:
                engine.input().PointerMove(s.pointer, s.position);
                break;
            case Step::Up:
                engine.input().PointerUp(s.pointer, s.position);
                break;
        }
    }
}

}  // namespace hr
