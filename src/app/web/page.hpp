#pragma once
// The game in a browser page: one WebGL2 canvas filling the viewport (inside the safe-area
// insets), drawn by the shared picture (src/app/screen/) at the device pixel ratio, the 540x960
// frame letterboxed in it. The browser calls Frame once per display refresh
// (requestAnimationFrame); the game steps at a fixed 1/60 s from the shared clock whatever the
// display's rate. Touch, mouse and keys come through emscripten's html5.h; typed text comes
// from the page's hidden text input (page/page.js), which holds the phone's keyboard open while
// a game text input has focus. A hidden tab pauses the game: no steps, held pointers let go, the
// engine told of the lost focus; on return the clock starts afresh. A phone may take the WebGL
// context away (memory, a long time in the background): the game plays on undrawn and the
// renderers are made again when the browser gives it back.
#include <memory>
#include <string>

#include "app/screen/frame_clock.hpp"
#include "app/screen/screen_input.hpp"
#include "app/screen/view.hpp"
#include "platform/math.hpp"

namespace hr {
class Engine;
class Session;
}  // namespace hr

namespace hr::screen {
class SceneRenderer;
class UiRenderer;
}  // namespace hr::screen

namespace hr::web {

// The canvas the page draws on (page/index.html).
inline constexpr const char* kCanvas = "#canvas";

class Page {
public:
    explicit Page(Session& session);
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // Makes the WebGL2 context, the renderers and the input listeners; false with a reason.
    bool Open(std::string& error);
    // One display refresh: the due steps, then the picture.
    void Frame();

    // At least `steps` steps every frame (0 to kMaxFastForward; 0: as the real time says), for
    // the page's tests: a tournament run lasts 120 s of game time, at 4 a quarter of that in
    // real time. Never fewer steps than the clock's, so the game never runs slower than the
    // real time, and a run played so is the same recipe: every step is still 1/60 s.
    static constexpr int kMaxFastForward = 8;
    void FastForward(int steps);

    // Typed text and editing keys from the hidden text input.
    void Type(const std::string& utf8) { input_.Type(utf8); }
    void Edit(screen::EditKey key) { input_.Edit(key); }

    Engine& engine() { return engine_; }
    const screen::View& view() const { return view_; }
    // The canvas in CSS pixels and the device pixel ratio at the last frame.
    double cssWidth() const { return cssW_; }
    double cssHeight() const { return cssH_; }
    double pixelRatio() const { return dpr_; }
    bool paused() const { return hidden_; }
    bool typing() const { return keyboard_; }
    // A logical point (lower left, y up) in the canvas's CSS pixels (top left, y down).
    Vec2 LogicalToCss(Vec2 logical) const;

    // Called by the html5.h listeners (page.cpp).
    void Touch(int type, long id, Vec2 css);
    void Mouse(int type, int button, Vec2 css);
    bool Key(const std::string& key);
    void Visibility(bool hidden);
    void Focus(bool focused);
    void ContextLost();
    bool ContextRestored();

private:
    void FitCanvas();
    bool MakeRenderers(std::string& error);
    bool MakeInterface(std::string& error);
    void ShowKeyboard(bool on);
    bool PressesTextInput(Vec2 css) const;

    Engine& engine_;
    screen::View view_;
    screen::ScreenInput input_;
    screen::FrameClock clock_;
    std::unique_ptr<screen::SceneRenderer> scene_;
    std::unique_ptr<screen::UiRenderer> ui_;
    float fontScale_ = 0;  // the scale the interface's fonts were made for
    int context_ = 0;
    double cssW_ = 0, cssH_ = 0, dpr_ = 1;
    double last_ = 0;  // the previous frame's time, ms
    int fastForward_ = 0;
    bool hidden_ = false;
    bool drawing_ = false;  // the renderers are made on a live context
    bool keyboard_ = false;
    bool pressTypes_ = false;  // the finger or button down now pressed a text input
};

}  // namespace hr::web
