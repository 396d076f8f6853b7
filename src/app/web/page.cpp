#include "app/web/page.hpp"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>

#include "app/screen/advert_overlay.hpp"
#include "app/screen/frame_steps.hpp"
#include "app/screen/gl.hpp"
#include "app/screen/scene_renderer.hpp"
#include "app/screen/ui_renderer.hpp"
#include "app/session.hpp"
#include "platform/engine.hpp"
#include "platform/input.hpp"
#include "platform/log.hpp"
#include "platform/ui.hpp"

namespace hr::web {

namespace {

Page& Of(void* data) {
    return *static_cast<Page*>(data);
}

EM_BOOL OnTouch(int type, const EmscriptenTouchEvent* e, void* data) {
    for (int i = 0; i < e->numTouches; ++i) {
        const EmscriptenTouchPoint& t = e->touches[i];
        if (t.isChanged) Of(data).Touch(type, t.identifier, {float(t.targetX), float(t.targetY)});
    }
    return EM_TRUE;  // no scroll, zoom or imitated mouse events after it
}

EM_BOOL OnMouse(int type, const EmscriptenMouseEvent* e, void* data) {
    Of(data).Mouse(type, e->button, {float(e->targetX), float(e->targetY)});
    return EM_TRUE;
}

EM_BOOL OnKey(int, const EmscriptenKeyboardEvent* e, void* data) {
    return Of(data).Key(e->key);
}

EM_BOOL OnVisibility(int, const EmscriptenVisibilityChangeEvent* e, void* data) {
    Of(data).Visibility(e->hidden);
    return EM_FALSE;
}

EM_BOOL OnFocus(int type, const EmscriptenFocusEvent*, void* data) {
    Of(data).Focus(type == EMSCRIPTEN_EVENT_FOCUS);
    return EM_FALSE;
}

EM_BOOL OnContext(int type, const void*, void* data) {
    if (type == EMSCRIPTEN_EVENT_WEBGLCONTEXTLOST) {
        Of(data).ContextLost();
        return EM_TRUE;  // without this the browser never gives the context back
    }
    return Of(data).ContextRestored();
}

// The fonts follow the picture's scale; a change under a quarter keeps them (they are scaled
// to fit between their sizes), a larger one (a rotation, a move to another screen) makes them
// anew so that text stays sharp.
bool FontsOutgrown(float made, float now) {
    return made <= 0 || std::fabs(now - made) > made * 0.25f;
}

}  // namespace

Page::Page(Session& session)
    : engine_(session.engine()),
      view_(engine_.screenWidth(), engine_.screenHeight()),
      input_(engine_, view_) {}

Page::~Page() {
    ui_.reset();
    scene_.reset();
    if (context_) emscripten_webgl_destroy_context(context_);
}

bool Page::Open(std::string& error) {
    EmscriptenWebGLContextAttributes a;
    emscripten_webgl_init_context_attributes(&a);
    a.majorVersion = 2;
    a.minorVersion = 0;
    a.alpha = EM_FALSE;
    a.depth = EM_TRUE;
    a.antialias = EM_FALSE;  // the scene is flat shaded; a phone's pixels are small
    a.premultipliedAlpha = EM_FALSE;
    context_ = emscripten_webgl_create_context(kCanvas, &a);
    if (context_ <= 0) {
        context_ = 0;
        error = "this browser cannot draw WebGL2";
        return false;
    }
    emscripten_webgl_make_context_current(context_);
    EM_ASM(window.hoserush = window.hoserush || {}; window.hoserush.webgl2 = true;);

    FitCanvas();
    if (!MakeRenderers(error)) return false;
    screen::PresentAdvertsInWindow(engine_);

    emscripten_set_touchstart_callback(kCanvas, this, EM_FALSE, OnTouch);
    emscripten_set_touchmove_callback(kCanvas, this, EM_FALSE, OnTouch);
    emscripten_set_touchend_callback(kCanvas, this, EM_FALSE, OnTouch);
    emscripten_set_touchcancel_callback(kCanvas, this, EM_FALSE, OnTouch);
    // The canvas holds the pointer it pressed (page.js), so a drag ending outside still ends.
    emscripten_set_mousedown_callback(kCanvas, this, EM_FALSE, OnMouse);
    emscripten_set_mousemove_callback(kCanvas, this, EM_FALSE, OnMouse);
    emscripten_set_mouseup_callback(kCanvas, this, EM_FALSE, OnMouse);
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_FALSE, OnKey);
    emscripten_set_visibilitychange_callback(this, EM_FALSE, OnVisibility);
    emscripten_set_focus_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_FALSE, OnFocus);
    emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_FALSE, OnFocus);
    emscripten_set_webglcontextlost_callback(kCanvas, this, EM_FALSE, OnContext);
    emscripten_set_webglcontextrestored_callback(kCanvas, this, EM_FALSE, OnContext);
    last_ = emscripten_get_now();
    return true;
}

bool Page::MakeRenderers(std::string& error) {
    ui_.reset();
    scene_ = std::make_unique<screen::SceneRenderer>();
    if (!scene_->Init(error)) {
        error = "the 3D renderer could not start: " + error;
        return false;
    }
    if (!MakeInterface(error)) return false;
    drawing_ = true;
    return true;
}

void Page::ContextLost() {
    drawing_ = false;
}

bool Page::ContextRestored() {
    // The old renderers' objects went with the old context: made anew, nothing of them reused.
    emscripten_webgl_make_context_current(context_);
    std::string error;
    if (MakeRenderers(error)) return true;
    LogError("page: after the browser gave the picture back: ", error);
    return false;
}

bool Page::MakeInterface(std::string& error) {
    ui_.reset();  // one ImGui context at a time
    ui_ = std::make_unique<screen::UiRenderer>();
    std::string warning;
    fontScale_ = view_.viewport().scale;
    if (!ui_->Init(fontScale_, error, warning)) {
        error = "the interface could not start: " + error;
        return false;
    }
    if (!warning.empty()) LogWarning("page: ", warning);
    return true;
}

void Page::FitCanvas() {
    // The drawable size is the CSS size at the device pixel ratio, read every frame: a rotation,
    // a resize, a zoom or a move to another screen shows at the next one.
    double w = 0, h = 0;
    emscripten_get_element_css_size(kCanvas, &w, &h);
    double dpr = emscripten_get_device_pixel_ratio();
    if (w == cssW_ && h == cssH_ && dpr == dpr_) return;
    cssW_ = w;
    cssH_ = h;
    dpr_ = dpr;
    int dw = std::max(1, int(std::lround(w * dpr))), dh = std::max(1, int(std::lround(h * dpr)));
    emscripten_set_canvas_element_size(kCanvas, dw, dh);
    view_.Resize(std::max(1, int(std::lround(w))), std::max(1, int(std::lround(h))), dw, dh);
}

void Page::Frame() {
    double now = emscripten_get_now();
    double real = (now - last_) / 1000.0;
    last_ = now;
    FitCanvas();
    if (drawing_ && FontsOutgrown(fontScale_, view_.viewport().scale)) {
        std::string error;
        if (!MakeInterface(error)) LogError("page: ", error);
    }
    if (!hidden_) {
        const int steps = std::max(clock_.Advance(real), fastForward_);
        screen::PlaySteps(engine_, clock_.step(), steps, nullptr);
        input_.AfterSteps(nullptr);
    }
    if (input_.typing() != keyboard_) ShowKeyboard(input_.typing());
    if (!drawing_) return;
    scene_->Draw(engine_, view_);
    ui_->Draw(engine_, view_, input_.widgets(), real);
}

void Page::FastForward(int steps) {
    fastForward_ = std::clamp(steps, 0, kMaxFastForward);
}

void Page::ShowKeyboard(bool on) {
    keyboard_ = on;
    // The hidden input's focus opens the phone's keyboard; page.js keeps it from scrolling.
    EM_ASM(
        {
            if (window.hoserushPage) window.hoserushPage.keyboard(!!$0);
        },
        on);
}

bool Page::PressesTextInput(Vec2 css) const {
    auto at = view_.WindowToLogical(css);
    if (!at) return false;
    for (GameObject* o = engine_.input().HitTest(*at); o; o = o->parent())
        if (auto* field = o->GetComponent<InputField>(); field && field->IsActiveAndEnabled())
            return true;
    return false;
}

void Page::Touch(int type, long id, Vec2 css) {
    switch (type) {
        case EMSCRIPTEN_EVENT_TOUCHSTART:
            if (PressesTextInput(css)) pressTypes_ = true;
            input_.FingerDown(id, css);
            break;
        case EMSCRIPTEN_EVENT_TOUCHMOVE:
            input_.FingerMove(id, css);
            break;
        default:
            input_.FingerUp(id, css);
            // A phone opens its keyboard only for a focus inside the touch's own handler: the
            // game focuses its field on the next step, too late, so the press that will focus it
            // opens the keyboard here, and the next frame closes it again if the game did not.
            if (pressTypes_ && type == EMSCRIPTEN_EVENT_TOUCHEND) ShowKeyboard(true);
            pressTypes_ = false;
            break;
    }
}

void Page::Mouse(int type, int button, Vec2 css) {
    if (button != 0 && type != EMSCRIPTEN_EVENT_MOUSEMOVE) return;
    switch (type) {
        case EMSCRIPTEN_EVENT_MOUSEDOWN:
            input_.MouseDown(css);
            break;
        case EMSCRIPTEN_EVENT_MOUSEMOVE:
            input_.MouseMove(css);
            break;
        case EMSCRIPTEN_EVENT_MOUSEUP:
            input_.MouseUp(css);
            break;
        default:
            break;
    }
}

bool Page::Key(const std::string& key) {
    if (key == "Escape") {
        input_.Back();
        return true;
    }
    // Typing into the hidden input reaches the game through page.js, Enter and Backspace too;
    // these are the keys of a keyboard pressed while it is not focused.
    if (key == "Enter") {
        input_.Edit(screen::EditKey::Submit);
        return true;
    }
    if (key == "Backspace") {
        input_.Edit(screen::EditKey::Backspace);
        return true;
    }
    return false;
}

void Page::Visibility(bool hidden) {
    if (hidden == hidden_) return;
    hidden_ = hidden;
    input_.ReleaseAll();
    engine_.NotifyFocus(!hidden);
    // The time away is no time played.
    clock_.Reset();
    last_ = emscripten_get_now();
}

void Page::Focus(bool focused) {
    engine_.NotifyFocus(focused);
    if (!focused) input_.ReleaseAll();
}

Vec2 Page::LogicalToCss(Vec2 logical) const {
    Vec2 d = view_.LogicalToDrawable(logical);
    return {float(d.x * cssW_ / view_.drawableWidth()),
            float(d.y * cssH_ / view_.drawableHeight())};
}

}  // namespace hr::web
