/*
 * Shows a game session in an SDL window with an OpenGL 3.3 context, and can first probe whether a
 * display is there at all. Run builds a Window, opens it, loops until it is done and then saves
 * the preferences. In each pass SDL events go through ScreenInput to the engine, the engine plays
 * its steps, and the scene and then the interface are drawn and swapped onto the screen. Both
 * renderers and the input share one View, so it must be given the window's size before anything is
 * drawn. The loop may run only after opening succeeded.
 */
#include "app/desktop/desktop.hpp"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "app/screen/advert_overlay.hpp"
#include "app/screen/frame_clock.hpp"
#include "app/screen/frame_steps.hpp"
#include "app/screen/gl.hpp"
#include "app/desktop/icon.hpp"
#include "app/desktop/mixer_audio.hpp"
#include "app/screen/scene_renderer.hpp"
#include "app/desktop/screenshot.hpp"
#include "app/desktop/sdl_clipboard.hpp"
#include "app/screen/ui_renderer.hpp"
#include "app/screen/view.hpp"
#include "app/screen/screen_input.hpp"
#include "app/drivers.hpp"
#include "app/session.hpp"
#include "platform/audio.hpp"
#include "platform/input.hpp"
#include "platform/log.hpp"
#include "platform/preferences.hpp"

namespace hr::desktop {

namespace {

using screen::EditKey;
using screen::FrameClock;
using screen::PresentAdvertsInWindow;
using screen::SceneRenderer;
using screen::ScreenInput;
using screen::UiRenderer;
using screen::View;
using Clock = std::chrono::steady_clock;
// Set while the program loads, before main: the start of the wait for the first picture.
const Clock::time_point kProcessStart = Clock::now();

// CPU time of all threads together, so it can grow faster than the wall clock. Loop uses only the
// difference between two readings.
double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

constexpr int kPlayerIdsBesideDriver = 10;

// Only prints; the caller must still return its own failure.
void Fail(const char* what, const char* why) {
    std::fprintf(stderr, "hoserush: %s: %s\n", what, why);
}

// Keeps references to the session and its engine, so both must outlive it. Members are initialised
// in the order they are declared: engine_ has to stay above view_, and view_ above input_, because
// each is used to build the next.
class Window {
public:
    Window(Session& session, InputDriver* driver, const Options& o)
        : session_(session),
          engine_(session.engine()),
          driver_(driver),
          options_(o),
          view_(engine_.screenWidth(), engine_.screenHeight()),
          // The mouse and fingers always play; beside a driver they take ids of their own.
          input_(engine_, view_, driver ? kPlayerIdsBesideDriver : 0) {}
    ~Window();
    bool Open();
    int Loop();

private:
    void OpenSound();
    void Resized();
    void Handle(const SDL_Event& e);
    Vec2 FingerPoint(const SDL_TouchFingerEvent& f) const;

    Session& session_;
    Engine& engine_;
    InputDriver* driver_;
    // A copy, but the stats it points to stay the caller's and must live as long as the loop runs.
    Options options_;
    View view_;
    // This and the pointers below stay null until Open reaches them, which lets the destructor
    // clean up after an Open that stopped halfway.
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    std::unique_ptr<SceneRenderer> scene_;
    std::unique_ptr<UiRenderer> ui_;
    ScreenInput input_;
    FrameClock clock_;
    bool running_ = true;
    bool minimized_ = false;
    // True once Open's own start of the video subsystem worked. SDL counts starts and quits, so
    // the destructor must quit only what was started here.
    bool sdlUp_ = false;
};

Window::~Window() {
    engine_.audio().SetDevice(nullptr);  // the game goes on silent after its window
    // The SDL clipboard works only while the video subsystem is up, so the bridge lets go of it
    // before that ends.
    if (auto* bridge = DesktopAndroidBridge::Installed()) bridge->UseClipboard(nullptr);
    // The renderers go while the context still exists. Left to the members' own destruction, they
    // would be freed after this body, when their context is already deleted.
    ui_.reset();
    scene_.reset();
    if (context_) SDL_GL_DeleteContext(context_);
    if (window_) SDL_DestroyWindow(window_);
    if (sdlUp_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// Stops at the first step that fails, after printing why, and leaves what was already made to the
// destructor.
bool Window::Open() {
    // Touches come as touches (not also as a mouse), and the mouse never pretends to be a finger.
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    // By default SDL asks X11 window managers to switch compositing off for its window; "0" keeps
    // it on.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        Fail("cannot open a window", SDL_GetError());
        return false;
    }
    sdlUp_ = true;
    if (auto* bridge = DesktopAndroidBridge::Installed())
        bridge->UseClipboard(std::make_unique<SdlClipboard>());
    // Has no result to check: a missing audio device does not keep the window from opening.
    OpenSound();
    // SDL reads these attributes when it creates the window and the context, so they must be set
    // before both.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    window_ = SDL_CreateWindow("Hoserush", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               options_.width, options_.height,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) {
        Fail("cannot open a window", SDL_GetError());
        return false;
    }
    SDL_SetWindowMinimumSize(window_, 180, 320);
    std::vector<uint8_t> icon = PaintIcon(64);
    // The surface borrows the pixels of `icon` rather than copying them, so it must be freed
    // before the vector goes. Four bytes a pixel make rows of 64 * 4 = 256 bytes.
    if (SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(icon.data(), 64, 64, 32, 64 * 4,
                                                            SDL_PIXELFORMAT_RGBA32)) {
        SDL_SetWindowIcon(window_, s);
        SDL_FreeSurface(s);
    }
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
        Fail("the game needs OpenGL 3.3", SDL_GetError());
        return false;
    }
    // The swap interval and every GL call below act on the current context, so this comes first.
    SDL_GL_MakeCurrent(window_, context_);
    // Screenshots run as fast as they can; play waits for the display (and paces itself when
    // the display does not wait, as under Xvfb).
    SDL_GL_SetSwapInterval(options_.screenshot.empty() && options_.vsync ? 1 : 0);
    SDL_StopTextInput();  // on only while a text input has focus

    // Must come before the interface starts, since ui_->Init is given the scale of the viewport
    // worked out here.
    Resized();
    std::string error, warning;
    scene_ = std::make_unique<SceneRenderer>();
    if (!scene_->Init(error)) {
        Fail("the 3D renderer could not start", error.c_str());
        return false;
    }
    ui_ = std::make_unique<UiRenderer>();
    if (!ui_->Init(view_.viewport().scale, error, warning)) {
        Fail("the interface could not start", error.c_str());
        return false;
    }
    if (!warning.empty()) LogWarning("desktop: ", warning);
    // Every program is built: a driver in this process (Mesa) may let go of its compiler's
    // tables now, about 10 MB of them.
    glReleaseShaderCompiler();
    PresentAdvertsInWindow(engine_);
    return true;
}

void Window::OpenSound() {
    std::string why;
    if (auto mixer = MixerAudio::Open(engine_.options().assetsDir / "sounds", why))
        engine_.audio().SetDevice(std::move(mixer));
    else
        LogWarning("sound: no audio device (", why, "); the game plays silently");
}

// On a dense display the two sizes differ: a window of 400 x 800 units may have 800 x 1600 pixels
// to draw on. Mouse positions come in window units, while screenshots are read in pixels, so the
// view needs both.
void Window::Resized() {
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_GL_GetDrawableSize(window_, &dw, &dh);
    view_.Resize(ww, wh, dw, dh);
}

// SDL gives finger positions as fractions of the window. Scaling them yields the units the mouse
// uses: (0.5, 0.25) in a 400 x 800 window becomes (200, 200).
Vec2 Window::FingerPoint(const SDL_TouchFingerEvent& f) const {
    int ww = 0, wh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    return {f.x * float(ww), f.y * float(wh)};
}

void Window::Handle(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT:
            // Loop looks at this after the queue is empty, so events behind the quit are still
            // handled but no further frame is played.
            running_ = false;
            break;
        case SDL_WINDOWEVENT:
            switch (e.window.event) {
                // One resize can send both events. Resized reads the current sizes afresh, so
                // running it twice gives the same result.
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                case SDL_WINDOWEVENT_RESIZED:
                    Resized();
                    break;
                case SDL_WINDOWEVENT_MINIMIZED:
                    minimized_ = true;
                    // The release of a held button or finger may never reach a hidden window;
                    // without this the game could go on seeing it pressed.
                    input_.ReleaseAll();
                    break;
                case SDL_WINDOWEVENT_RESTORED:
                case SDL_WINDOWEVENT_MAXIMIZED:
                case SDL_WINDOWEVENT_SHOWN:
                    minimized_ = false;
                    // Drops the time spent hidden, so the game does not try to catch up on it.
                    clock_.Reset();
                    Resized();
                    break;
                case SDL_WINDOWEVENT_FOCUS_GAINED:
                    engine_.NotifyFocus(true);
                    break;
                case SDL_WINDOWEVENT_FOCUS_LOST:
                    engine_.NotifyFocus(false);
                    input_.ReleaseAll();
                    break;
                default:
                    break;
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            // The test on `which` keeps out mouse events made from touches, which also arrive as
            // finger events and would press twice.
            if (e.button.button == SDL_BUTTON_LEFT && e.button.which != SDL_TOUCH_MOUSEID)
                input_.MouseDown({float(e.button.x), float(e.button.y)});
            break;
        case SDL_MOUSEMOTION:
            if (e.motion.which != SDL_TOUCH_MOUSEID)
                input_.MouseMove({float(e.motion.x), float(e.motion.y)});
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT && e.button.which != SDL_TOUCH_MOUSEID)
                input_.MouseUp({float(e.button.x), float(e.button.y)});
            break;
        case SDL_FINGERDOWN:
            input_.FingerDown(e.tfinger.fingerId, FingerPoint(e.tfinger));
            break;
        case SDL_FINGERMOTION:
            input_.FingerMove(e.tfinger.fingerId, FingerPoint(e.tfinger));
            break;
        case SDL_FINGERUP:
            input_.FingerUp(e.tfinger.fingerId, FingerPoint(e.tfinger));
            break;
        case SDL_TEXTINPUT:
            // Typed characters come only from here, already composed as UTF-8; the key events
            // below serve editing, going back and pasting.
            input_.Type(e.text.text);
            break;
        case SDL_KEYDOWN:
            switch (e.key.keysym.sym) {
                case SDLK_BACKSPACE:
                    input_.Edit(EditKey::Backspace);
                    break;
                case SDLK_RETURN:
                case SDLK_KP_ENTER:
                    input_.Edit(EditKey::Submit);
                    break;
                case SDLK_ESCAPE:
                    input_.Back();
                    break;
                case SDLK_v:
                    if ((e.key.keysym.mod & KMOD_CTRL) && SDL_HasClipboardText()) {
                        // SDL allocates this text for the caller, who must free it with SDL_free.
                        char* text = SDL_GetClipboardText();
                        input_.Type(text ? text : "");
                        SDL_free(text);
                    }
                    break;
                default:
                    break;
            }
            break;
        default:
            break;
    }
}

// Returns 1 only when the screenshot cannot be written; a closed window, a reached time limit and
// a saved screenshot all return 0.
int Window::Loop() {
    const bool screenshot = !options_.screenshot.empty();
    const int wanted = std::max(1, options_.frames);
    // One picture per game step: a step of 0.02 s would give a period of 20 ms.
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(clock_.step()));
    FrameStats* stats = options_.stats;
    auto started = Clock::now();
    auto last = started;
    // A zero lastSwap lies far in the past, so the first picture is shown without waiting.
    Clock::time_point lastShown{}, lastSwap{};
    int shown = 0;
    double lastCpu = 0;
    while (running_) {
        auto frameStart = Clock::now();
        SDL_Event e;
        while (SDL_PollEvent(&e)) Handle(e);
        if (!running_) break;
        // The null event below leaves whatever arrived in the queue for the next pass to poll, and
        // the wait wakes at least every 100 ms.
        if (minimized_ && !screenshot) {
            // Nothing to see: the game waits, and no time piles up meanwhile.
            SDL_WaitEventTimeout(nullptr, 100);
            clock_.Reset();
            last = Clock::now();
            continue;
        }
        double real = std::chrono::duration<double>(frameStart - last).count();
        last = frameStart;
        // A screenshot run plays exactly one step a picture, however long drawing takes: with 30
        // frames wanted, the saved picture shows the game after 30 steps.
        int steps = screenshot ? 1 : clock_.Advance(real);
        screen::PlaySteps(engine_, clock_.step(), steps, driver_);
        input_.AfterSteps(driver_);
        // Compared with SDL's own state, so text input is switched only when the focus has changed
        // it.
        bool typing = input_.typing();
        if (typing != bool(SDL_IsTextInputActive()))
            typing ? SDL_StartTextInput() : SDL_StopTextInput();

        const auto stepped = Clock::now();
        scene_->Draw(engine_, view_);
        const auto sceneDrawn = Clock::now();
        ui_->Draw(engine_, view_, input_.widgets(), real);
        const auto uiDrawn = Clock::now();
        if (options_.drawn) *options_.drawn = ui_->drawn();
        ++shown;
        // Read before the swap, because the back buffer's contents are undefined after it.
        if (screenshot && shown >= wanted) {
            std::string error;
            auto pixels = ReadFrame(view_.drawableWidth(), view_.drawableHeight());
            if (!WritePng(options_.screenshot, view_.drawableWidth(), view_.drawableHeight(),
                          pixels, error)) {
                Fail("screenshot", error.c_str());
                return 1;
            }
            return 0;
        }
        // Without the wait below both stay equal, so the waiting time taken out of the statistics
        // is zero.
        Clock::time_point finished = uiDrawn, due = uiDrawn;
        if (!screenshot) {
            // The picture is finished first and shown one period after the one before, so the
            // swap only shows it: a frame's work, short or long, never moves when it appears.
            // A plain sleep to that moment: a woken sleeper gets its core back at once, where a
            // thread spinning on yields loses it to other work for whole time slices.
            glFinish();
            finished = Clock::now();
            // With a period of 20 ms and the last swap at 100, a picture finished at 112 waits
            // until 120. One finished at 125 goes out at once, and the next is then timed from
            // 125, so a late frame is not made up by hurrying later ones.
            std::this_thread::sleep_until(lastSwap + period);
            due = Clock::now();
        }
        lastSwap = due;
        SDL_GL_SwapWindow(window_);
        auto done = Clock::now();
        // The final frame of a screenshot run has returned above and is not counted.
        if (stats) {
            auto seconds = [](auto d) { return std::chrono::duration<double>(d).count(); };
            double cpu = ProcessCpuSeconds();
            // The first reading also holds the CPU time of the whole start, so adding begins with
            // the second picture.
            if (shown > 1) stats->cpuSecondsShown += cpu - lastCpu;
            lastCpu = cpu;
            // The first picture is measured from the start of the process and has no interval, so
            // n pictures leave n - 1 intervals.
            if (shown == 1)
                stats->firstFrameSeconds = seconds(done - kProcessStart);
            else
                stats->intervalSeconds.push_back(seconds(done - lastShown));
            // Takes out the pacing sleep: started at 0, finished at 12, due at 20 and done at 21
            // ms gives 21 - 8 = 13 ms of work.
            stats->frameSeconds.push_back(seconds((done - frameStart) - (due - finished)));
            // Events and steps, scene, interface, glFinish, swap: the five add up to the frame
            // time just stored.
            stats->parts.push_back({seconds(stepped - frameStart), seconds(sceneDrawn - stepped),
                                    seconds(uiDrawn - sceneDrawn), seconds(finished - uiDrawn),
                                    seconds(done - due)});
            stats->steps += steps;
            stats->droppedSteps = clock_.droppedSteps();
            stats->maxTriangles = std::max(stats->maxTriangles, scene_->lastTriangles());
        }
        lastShown = done;
        // Zero or less means no limit. The test follows the swap, so at least one picture is
        // shown.
        if (options_.seconds > 0 && Since(started) >= options_.seconds) break;
    }
    return 0;
}

}  // namespace

// Starts the video subsystem just for the test and stops it again. Whenever the answer is false,
// `why` holds a reason.
bool DisplayAvailable(std::string& why) {
    // Someone who names a video driver gets it; otherwise a desktop session must be there, or
    // SDL falls back to drawing off screen, where nobody sees the game.
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    // A variable that is set but empty counts as not set, here and for the two displays below.
    bool named = chosen && *chosen;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (!named && !(x11 && *x11) && !(wayland && *wayland)) {
        why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        why = SDL_GetError();
        if (why.empty()) why = "the video system did not start";
        return false;
    }
    // SDL may return null here, which a std::string cannot be built from. The copy also keeps the
    // name usable after the subsystem has quit.
    std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    bool ok = SDL_GetNumVideoDisplays() > 0;
    if (!ok) why = "no screen is attached";
    // A driver asked for by name is let through even if it draws off screen, as long as it reports
    // a display.
    if (ok && !named && (driver == "offscreen" || driver == "dummy")) {
        ok = false;
        why = "the display could not be opened";
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return ok;
}

int Run(Session& session, InputDriver* driver, const Options& options) {
    // Stays 1 when the window does not open. The inner block destroys the window, and with it the
    // sound device, before the preferences are saved.
    int code = 1;
    {
        Window w(session, driver, options);
        if (w.Open()) code = w.Loop();
    }
    // Closing the window mid-level keeps what the level stored (the current level above all).
    session.engine().prefs().SaveIfDirty();
    return code;
}

}  // namespace hr::desktop
