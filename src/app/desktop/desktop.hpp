#pragma once
// The desktop window: SDL2 + OpenGL 3.3 core, portrait, mouse and touch as the finger.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hr {
class Session;
class InputDriver;
}  // namespace hr

namespace hr::screen {
struct DrawnBox;
}  // namespace hr::screen

namespace hr::desktop {

// Where one displayed frame's work went, in seconds.
struct FrameParts {
    double steps = 0;      // events and simulation steps
    double scene = 0;      // the 3D pass handed to OpenGL
    double interface = 0;  // the widgets' draw lists handed to OpenGL
    double finish = 0;     // OpenGL finishing the picture (a software rasteriser draws it here)
    double present = 0;    // the swap that shows it
};

// What a run measured, for the benchmark.
struct FrameStats {
    double firstFrameSeconds = 0;         // process start to the first picture shown
    std::vector<double> frameSeconds;     // work of each displayed frame, without its wait
    std::vector<double> intervalSeconds;  // time between successive pictures shown
    std::vector<FrameParts> parts;        // each displayed frame's work, part by part
    double cpuSecondsShown = 0;  // CPU time of the whole process (all threads) over those frames
    long steps = 0;
    long droppedSteps = 0;
    size_t maxTriangles = 0;
};

struct Options {
    int width = 540, height = 960;
    std::filesystem::path screenshot;  // write a PNG after `frames` frames and exit
    int frames = 0;
    bool vsync = true;
    double seconds = 0;           // > 0: close the window after this many real seconds
    FrameStats* stats = nullptr;  // filled while running when given
    // When given: what the last picture drew of the interface (its texts, controls and covers).
    std::vector<screen::DrawnBox>* drawn = nullptr;
};

// False with a reason when no display can be opened.
bool DisplayAvailable(std::string& why);
// Runs the window until it is closed (or the screenshot is taken). `driver` may be null (a person
// plays) or feed synthetic input (the bot, a script) before each frame.
int Run(Session& session, InputDriver* driver, const Options& options);

}  // namespace hr::desktop
