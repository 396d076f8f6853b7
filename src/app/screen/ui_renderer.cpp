/*
 * Draws the flat layer over the 3D picture with Dear ImGui: world texts, faces, screen canvases,
 * flying coins, the watch bar and the advert, painted in that order so that later ones lie on top.
 * Init must succeed first, or Draw returns at once. Logical coordinates, with y up from the lower
 * left, go through the View to drawable pixels with y down, which is the space the drawing helpers
 * work in. As it paints, the renderer also fills drawn_ with the logical boxes of covers, controls
 * and texts that are on the screen, and that list is rebuilt on every drawn frame.
 */
#include "app/screen/ui_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include <imgui.h>

#include "app/screen/advert_overlay.hpp"
#include "app/screen/faces.hpp"
#include "app/screen/gl.hpp"
#include "app/screen/watch_overlay.hpp"
#include "app/screen/widget_input.hpp"
#include "level/coin_flight.hpp"
#include "platform/animation.hpp"
#include "platform/engine.hpp"
#include "platform/particles.hpp"
#include "platform/render.hpp"
#include "platform/test_mode_ads.hpp"
#include "platform/ui.hpp"
#include "tournament/run_watch.hpp"

#ifndef HOSERUSH_FONT_DIR
// Used only when the build names no folder of its own; if either font file is absent there, Init
// falls back to ImGui's built-in font.
#define HOSERUSH_FONT_DIR "/usr/share/fonts/truetype/dejavu"
#endif

namespace hr::screen {

// DrawFaces asks this of every active object it walks, and an empty answer means the object is no
// face. The match is exact in case and spelling, so a scene object must carry these very names,
// "Agressive" included.
std::optional<Expression> ExpressionNamed(std::string_view n) {
    if (n == "Agressive") return Expression::Agressive;
    if (n == "Nervous") return Expression::Nervous;
    if (n == "Shocked") return Expression::Shocked;
    if (n == "Scared") return Expression::Scared;
    if (n == "Sinister") return Expression::Sinister;
    if (n == "Laugh") return Expression::Laugh;
    return std::nullopt;
}

namespace {

// k scales brightness and alphaScale scales opacity, each leaving the other alone. Clamping comes
// before packing because a channel above 255 would spill into its neighbour in the 32-bit colour;
// adding 0.5 rounds to nearest, so 0.5 becomes 128.
ImU32 Col(Color c, float alphaScale = 1, float k = 1) {
    auto ch = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f); };
    return IM_COL32(ch(c.r * k), ch(c.g * k), ch(c.b * k), ch(c.a * alphaScale));
}

// ImGui counts angles clockwise from +x with y down.
void Pie(ImDrawList* dl, ImVec2 c, float r, float from, float to, ImU32 col) {
    // Convex slices of at most a quarter turn each.
    const float quarter = kPi / 2;
    // PathFillConvex needs a convex outline, which a pie of more than half a turn is not. A sweep
    // of 0.6 turn (3.77 radians) becomes slices of 1.571, 1.571 and 0.628. The small slack stops
    // rounding from adding a sliver at the end, and an empty sweep draws nothing.
    for (float a = from; a < to - 1e-4f; a += quarter) {
        float b = std::min(to, a + quarter);
        dl->PathLineTo(c);
        dl->PathArcTo(c, r, a, b);
        dl->PathFillConvex(col);
    }
}

// All offsets are fractions of the size s around the centre c, so the icon scales as a whole. The
// two triangles together make the cone, which begins at -0.22, a little inside the body's right
// edge at -0.2, to leave no seam.
void Speaker(ImDrawList* dl, ImVec2 c, float s, ImU32 col, bool on) {
    ImVec2 body[4] = {{c.x - s * 0.45f, c.y - s * 0.15f},
                      {c.x - s * 0.2f, c.y - s * 0.15f},
                      {c.x - s * 0.2f, c.y + s * 0.15f},
                      {c.x - s * 0.45f, c.y + s * 0.15f}};
    dl->AddConvexPolyFilled(body, 4, col);
    dl->AddTriangleFilled({c.x - s * 0.22f, c.y - s * 0.15f}, {c.x + s * 0.05f, c.y - s * 0.42f},
                          {c.x + s * 0.05f, c.y + s * 0.42f}, col);
    dl->AddTriangleFilled({c.x - s * 0.22f, c.y - s * 0.15f}, {c.x + s * 0.05f, c.y + s * 0.42f},
                          {c.x - s * 0.22f, c.y + s * 0.15f}, col);
    if (on) {
        // The arcs span 0.9 radians to each side of +x, so the sound waves open to the right, away
        // from the cone.
        dl->PathArcTo({c.x + s * 0.05f, c.y}, s * 0.22f, -0.9f, 0.9f);
        dl->PathStroke(col, 0, s * 0.08f);
        dl->PathArcTo({c.x + s * 0.05f, c.y}, s * 0.4f, -0.9f, 0.9f);
        dl->PathStroke(col, 0, s * 0.08f);
    } else {
        dl->AddLine({c.x + s * 0.18f, c.y - s * 0.2f}, {c.x + s * 0.5f, c.y + s * 0.2f}, col,
                    s * 0.09f);
        dl->AddLine({c.x + s * 0.18f, c.y + s * 0.2f}, {c.x + s * 0.5f, c.y - s * 0.2f}, col,
                    s * 0.09f);
    }
}

void Phone(ImDrawList* dl, ImVec2 c, float s, ImU32 col, bool on) {
    dl->AddRect({c.x - s * 0.18f, c.y - s * 0.36f}, {c.x + s * 0.18f, c.y + s * 0.36f}, col,
                s * 0.06f, 0, s * 0.08f);
    dl->AddCircleFilled({c.x, c.y + s * 0.25f}, s * 0.04f, col);
    if (on) {
        // The two passes mirror one zigzag: side is -1 and then 1, and it turns both the distance
        // from the phone and the outward kink of 0.08 s.
        for (int side = -1; side <= 1; side += 2) {
            float x = c.x + float(side) * s * 0.3f;
            dl->AddLine({x, c.y - s * 0.2f}, {x + float(side) * s * 0.08f, c.y - s * 0.07f}, col,
                        s * 0.07f);
            dl->AddLine({x + float(side) * s * 0.08f, c.y - s * 0.07f}, {x, c.y + s * 0.07f}, col,
                        s * 0.07f);
            dl->AddLine({x, c.y + s * 0.07f}, {x + float(side) * s * 0.08f, c.y + s * 0.2f}, col,
                        s * 0.07f);
        }
    } else {
        dl->AddLine({c.x - s * 0.42f, c.y - s * 0.42f}, {c.x + s * 0.42f, c.y + s * 0.42f}, col,
                    s * 0.09f);
    }
}

// An icon for the sprites the scenes name; false for a sprite we have no drawing of.
bool SpriteIcon(ImDrawList* dl, const std::string& sprite, ImVec2 c, float s, ImU32 col) {
    if (sprite == "sound_on" || sprite == "sound_off") {
        Speaker(dl, c, s, col, sprite == "sound_on");
        return true;
    }
    if (sprite == "vibration_on" || sprite == "vibration_off") {
        Phone(dl, c, s, col, sprite == "vibration_on");
        return true;
    }
    if (sprite == "coin" || sprite == "sats") {  // the wheel's prizes: a gold coin, a sats coin
        // Only the opacity is taken from col. The coins and the medal keep their own colours
        // whatever tint the caller passes, yet still fade with a dimmed control.
        const int alpha = int((col >> IM_COL32_A_SHIFT) & 0xFF);
        const bool gold = sprite == "coin";
        dl->AddCircleFilled(
            c, s * 0.5f, gold ? IM_COL32(255, 196, 40, alpha) : IM_COL32(247, 147, 26, alpha), 32);
        dl->AddCircle(c, s * 0.36f, IM_COL32(255, 255, 255, alpha), 32, s * 0.08f);
        if (!gold)
            dl->AddLine({c.x, c.y - s * 0.3f}, {c.x, c.y + s * 0.3f},
                        IM_COL32(255, 255, 255, alpha), s * 0.1f);
        return true;
    }
    if (sprite == "badge_first") {  // a gold medal behind the first place's rank
        const int alpha = int((col >> IM_COL32_A_SHIFT) & 0xFF);
        dl->AddCircleFilled(c, s * 0.62f, IM_COL32(255, 196, 40, alpha), 32);
        dl->AddCircle(c, s * 0.62f, IM_COL32(255, 236, 150, alpha), 32, s * 0.08f);
        return true;
    }
    return false;
}

// Every feature is placed in fractions of the radius r from the centre c, with y growing
// downwards, so a minus sign means higher up. Each colour used here carries alpha, which lets the
// whole face fade together.
void Face(ImDrawList* dl, Expression e, ImVec2 c, float r, Color colour, float alpha) {
    ImU32 fill = Col(colour, alpha);
    ImU32 ink = IM_COL32(30, 20, 25, int(255 * alpha));
    ImU32 white = IM_COL32(255, 255, 255, int(255 * alpha));
    // The floor of 1.5 pixels keeps the lines visible on small faces; above a radius of 12.5 the
    // width grows with the face.
    float lw = std::max(1.5f, r * 0.12f);
    dl->AddCircleFilled({c.x + r * 0.06f, c.y + r * 0.08f}, r, IM_COL32(0, 0, 0, int(70 * alpha)));
    dl->AddCircleFilled(c, r, fill);
    dl->AddCircle(c, r, ink, 0, lw * 0.7f);
    ImVec2 le{c.x - r * 0.36f, c.y - r * 0.2f}, re{c.x + r * 0.36f, c.y - r * 0.2f};
    auto eyes = [&](float er) {
        dl->AddCircleFilled(le, er, ink);
        dl->AddCircleFilled(re, er, ink);
    };
    switch (e) {
        case Expression::Agressive:
            eyes(r * 0.11f);
            dl->AddLine({le.x - r * 0.2f, le.y - r * 0.28f}, {le.x + r * 0.2f, le.y - r * 0.08f},
                        ink, lw);
            dl->AddLine({re.x + r * 0.2f, re.y - r * 0.28f}, {re.x - r * 0.2f, re.y - r * 0.08f},
                        ink, lw);
            // The arc's centre lies below the mouth and the sweep passes over its top (1.5 pi
            // points up here), so the ends hang down in a frown. Its highest point is at 0.62 -
            // 0.36 = 0.26 r below the face's centre.
            dl->PathArcTo({c.x, c.y + r * 0.62f}, r * 0.36f, kPi * 1.15f, kPi * 1.85f);
            dl->PathStroke(ink, 0, lw);
            break;
        case Expression::Nervous:
            eyes(r * 0.1f);
            // Four strokes make one unbroken wavy mouth from -0.4 r to 0.4 r. Heights alternate
            // between 0.32 and 0.42, and each stroke ends at the height where the next begins.
            for (int i = 0; i < 4; ++i) {
                float x0 = c.x - r * 0.4f + float(i) * r * 0.2f;
                dl->AddLine({x0, c.y + r * (i % 2 ? 0.42f : 0.32f)},
                            {x0 + r * 0.2f, c.y + r * (i % 2 ? 0.32f : 0.42f)}, ink, lw);
            }
            // The circle and the triangle above it form one drop of sweat at the temple.
            dl->AddCircleFilled({c.x + r * 0.72f, c.y - r * 0.45f}, r * 0.13f,
                                IM_COL32(120, 190, 255, int(255 * alpha)));
            dl->AddTriangleFilled(
                {c.x + r * 0.6f, c.y - r * 0.5f}, {c.x + r * 0.84f, c.y - r * 0.5f},
                {c.x + r * 0.72f, c.y - r * 0.75f}, IM_COL32(120, 190, 255, int(255 * alpha)));
            break;
        case Expression::Shocked:
            // The whites go down first, since the pupils drawn by eyes() must lie on top of them.
            dl->AddCircleFilled(le, r * 0.2f, white);
            dl->AddCircleFilled(re, r * 0.2f, white);
            eyes(r * 0.09f);
            dl->AddCircleFilled({c.x, c.y + r * 0.42f}, r * 0.2f, ink);
            break;
        case Expression::Scared:
            dl->AddCircleFilled(le, r * 0.17f, white);
            dl->AddCircleFilled(re, r * 0.17f, white);
            eyes(r * 0.08f);
            dl->AddLine({le.x - r * 0.2f, le.y - r * 0.2f}, {le.x + r * 0.15f, le.y - r * 0.34f},
                        ink, lw);
            dl->AddLine({re.x + r * 0.2f, re.y - r * 0.2f}, {re.x - r * 0.15f, re.y - r * 0.34f},
                        ink, lw);
            dl->PathArcTo({c.x, c.y + r * 0.62f}, r * 0.3f, kPi * 1.1f, kPi * 1.9f);
            dl->PathStroke(ink, 0, lw);
            break;
        case Expression::Sinister:
            dl->AddLine({le.x - r * 0.18f, le.y + r * 0.02f}, {le.x + r * 0.18f, le.y - r * 0.06f},
                        ink, lw * 1.3f);
            dl->AddLine({re.x - r * 0.18f, re.y - r * 0.06f}, {re.x + r * 0.18f, re.y + r * 0.02f},
                        ink, lw * 1.3f);
            // The centre is moved right and the sweep stops at 0.75 pi rather than a symmetrical
            // 0.8 pi, which gives a crooked smile whose right end sits further out and higher.
            dl->PathArcTo({c.x + r * 0.1f, c.y + r * 0.05f}, r * 0.45f, kPi * 0.2f, kPi * 0.75f);
            dl->PathStroke(ink, 0, lw);
            break;
        case Expression::Laugh:
            dl->PathArcTo(le, r * 0.15f, kPi * 1.1f, kPi * 1.9f);
            dl->PathStroke(ink, 0, lw);
            dl->PathArcTo(re, r * 0.15f, kPi * 1.1f, kPi * 1.9f);
            dl->PathStroke(ink, 0, lw);
            // Angles from 0 to pi cover the lower half with y down, so this is an open mouth. The
            // smaller red slice goes over the dark one and leaves it showing as a rim.
            Pie(dl, {c.x, c.y + r * 0.12f}, r * 0.48f, 0, kPi, ink);
            Pie(dl, {c.x, c.y + r * 0.12f}, r * 0.34f, kPi * 0.15f, kPi * 0.85f,
                IM_COL32(230, 80, 90, int(255 * alpha)));
            break;
    }
}

}  // namespace

// What one Draw call hands to its steps. The pointers are borrowed for that call only, and camera
// may be null: just the two world steps use it, behind Draw's check. The time is the engine's real
// time, which drives the caret's blinking and the coins.
struct UiRenderer::Pass {
    Engine* engine;
    const View* view;
    const WidgetInput* widgets;
    ImDrawList* dl;
    double time;
    Camera* camera;
};

// A failed Init has already destroyed its own context, and ready_ is set only on success, so the
// context is never destroyed twice.
UiRenderer::~UiRenderer() {
    if (ready_) ImGui::DestroyContext();
}

// Sets up the ImGui context, the fonts and the renderer of the draw lists. A missing font only
// fills in the warning and Init goes on; a failure of lists_ gives false with the reason in error,
// and the context is taken down again.
bool UiRenderer::Init(float scale, std::string& error, std::string& warning) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep ImGui from writing its settings and log files into the working folder.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    namespace fs = std::filesystem;
    fs::path dir = HOSERUSH_FONT_DIR;
    fs::path regular = dir / "DejaVuSans.ttf", bold = dir / "DejaVuSans-Bold.ttf";
    // With an error code, exists() reports a folder that cannot be read as a missing font instead
    // of throwing. Both weights must be there, or neither is loaded.
    std::error_code ec;
    bool haveFont = fs::exists(regular, ec) && fs::exists(bold, ec);
    // Three sizes cover the scenes' texts from small labels to titles; between them glyphs are
    // scaled, which reads well within a factor of two.
    float k = std::clamp(scale, 0.5f, 3.0f);
    for (int i = 0; i < 3; ++i) {
        // The scaled size replaces the base size, because FontFor later compares pixel heights
        // with what was really loaded.
        sizes_[i] = std::round(sizes_[i] * k);
        ImFontConfig cfg;
        cfg.OversampleH = i == 0 ? 2 : 1;
        cfg.OversampleV = 1;
        if (haveFont) {
            regular_[i] = io.Fonts->AddFontFromFileTTF(regular.c_str(), sizes_[i], &cfg);
            bold_[i] = io.Fonts->AddFontFromFileTTF(bold.c_str(), sizes_[i], &cfg);
        } else {
            cfg.SizePixels = sizes_[i];
            // Both weights share the plain font here, so bold labels look like the others.
            regular_[i] = bold_[i] = io.Fonts->AddFontDefault(&cfg);
        }
    }
    if (!haveFont)
        warning = "the font " + regular.string() +
                  " is missing (install fonts-dejavu-core); using a plain one";
    if (!lists_.Init(error)) {
        error = "the interface renderer could not start: " + error;
        ImGui::DestroyContext();
        return false;
    }
    ready_ = true;
    return true;
}

// Takes the smallest loaded size that covers px, allowing a tenth more so that a slight
// enlargement does not jump to the next font. A size of 20, for instance, serves texts up to 22
// pixels. Anything above the last limit uses the largest font, scaled up.
ImFont* UiRenderer::FontFor(float px, bool bold) const {
    ImFont* const* set = bold ? bold_ : regular_;
    for (int i = 0; i < 3; ++i)
        if (px <= sizes_[i] * 1.1f) return set[i];
    return set[2];
}

void UiRenderer::Draw(Engine& engine, const View& view, const WidgetInput& widgets,
                      double realSeconds) {
    if (!ready_) return;
    ImGuiIO& io = ImGui::GetIO();
    // The display is measured in drawable pixels with a framebuffer scale of 1, so ImGui's
    // coordinates are the very pixels LogicalToDrawable returns.
    io.DisplaySize = ImVec2(float(view.drawableWidth()), float(view.drawableHeight()));
    io.DisplayFramebufferScale = ImVec2(1, 1);
    // ImGui asserts on a time step of zero after its first frame, which two draws at the same
    // clock reading would give.
    io.DeltaTime = float(std::max(realSeconds, 1e-4));
    ImGui::NewFrame();
    drawn_.clear();
    const Viewport& vp = view.viewport();
    // The background list can be drawn to without opening an ImGui window, and all the steps share
    // it, so the order of the calls below is the order of the layers.
    Pass p{&engine,       &view, &widgets, ImGui::GetBackgroundDrawList(), engine.time().realTime,
           Camera::main()};
    // Keeps faces and labels near the edge off the bars beside the picture. Record reads this clip
    // too, so the pop must come after the last step.
    p.dl->PushClipRect({vp.x, vp.y}, {vp.x + vp.w, vp.y + vp.h});
    if (p.camera && p.camera->IsActiveAndEnabled()) {
        DrawWorldTexts(p);
        DrawFaces(p);
    }
    DrawScreen(p);
    DrawCoinFlights(p);
    DrawWatch(p);
    DrawAdvert(p);
    p.dl->PopClipRect();
    ImGui::Render();
    lists_.Render(*ImGui::GetDrawData());
}

namespace {

// Calls f on the active roots of the active scene, which may be null, and then on those of the
// kept scene. Only roots are passed; going down to the children is left to the callback. The kept
// scene coming second also puts its canvases later among those of equal sorting order.
template <class F>
void ForEachActive(Engine& engine, F&& f) {
    for (Scene* s : {engine.activeScene(), &engine.keptScene()})
        if (s)
            for (auto& r : s->roots())
                if (r->activeInHierarchy()) f(*r);
}

// Visits a parent before its children, and an inactive object cuts off everything below it.
template <class F>
void WalkActive(GameObject& o, F&& f) {
    if (!o.activeInHierarchy()) return;
    f(o);
    for (auto& c : o.children()) WalkActive(*c, f);
}

// Logical pixels per world unit at a camera depth.
float PixelsPerUnit(const Camera& cam, float depth) {
    // The height seen at a depth is 2 * depth * tan(half the field of view). With 60 degrees, a
    // picture 1000 pixels high and a depth of 10, that is 11.55 units, or about 87 pixels per
    // unit. The floor on the depth avoids dividing by zero.
    float t = std::tan(cam.fieldOfView * kDeg2Rad * 0.5f);
    return float(cam.pixelHeight()) / (2 * std::max(depth, 0.01f) * t);
}

}  // namespace

// Draws one face for each live particle of an enabled system whose object is named after an
// expression. The particle gives the place, size and age, and the system's startColor gives the
// skin.
void UiRenderer::DrawFaces(Pass& p) {
    ForEachActive(*p.engine, [&](GameObject& root) {
        WalkActive(root, [&](GameObject& o) {
            auto e = ExpressionNamed(o.name);
            if (!e) return;
            auto* ps = o.GetComponent<ParticleSystem>();
            if (!ps || !ps->enabled()) return;
            for (const Particle& part : ps->particles()) {
                Vec3 s = p.camera->WorldToScreenPoint(part.position);
                // At or behind the near plane a projected point has no useful place on the screen.
                if (s.z <= p.camera->nearClipPlane) continue;
                // A lifetime of zero counts as already over, which gives alpha 0 and so a face
                // that does not show.
                float t = part.lifetime > 0 ? std::clamp(part.age / part.lifetime, 0.0f, 1.0f) : 1;
                // Pops in, holds, fades.
                float grow = std::min(1.0f, t / 0.12f);
                // Full until three quarters of the life, then a straight fade: at t = 0.9 the
                // alpha is 0.1 / 0.25 = 0.4.
                float alpha = t > 0.75f ? (1 - t) / 0.25f : 1;
                // Larger than the particle itself: a face must read at a glance from above.
                float scale = p.view->viewport().scale;
                // The minimum radius of 13 is in logical pixels and applies before the viewport
                // scale, so distant faces keep the same least size relative to the picture in any
                // window.
                float r =
                    std::max(part.size * 0.85f * PixelsPerUnit(*p.camera, s.z), 13.0f) * scale;
                // The radius starts at 60 percent and is full at t = 0.12; halfway there, at 0.06,
                // it is 80 percent.
                r *= 0.6f + 0.4f * grow;
                Vec2 c = p.view->LogicalToDrawable({s.x, s.y});
                Face(p.dl, *e, {c.x, c.y}, r, ps->startColor, alpha);
            }
        });
    });
}

// Draws the texts whose canvas stands in the world, which DrawScreen leaves out. Each is centred
// on its object's projected position and sized by depth, but always faces the viewer upright, as
// the object's rotation is not read.
void UiRenderer::DrawWorldTexts(Pass& p) {
    ForEachActive(*p.engine, [&](GameObject& root) {
        WalkActive(root, [&](GameObject& o) {
            auto* text = o.GetComponent<Text>();
            if (!text || !text->enabled() || text->text.empty()) return;
            Canvas* canvas = CanvasOf(o);
            if (!canvas || canvas->renderMode != CanvasMode::WorldSpace ||
                !canvas->IsActiveAndEnabled())
                return;
            Vec3 s = p.camera->WorldToScreenPoint(o.position());
            if (s.z <= p.camera->nearClipPlane) return;
            // The absolute value keeps the height positive for an object mirrored by a negative
            // scale.
            float worldH = text->fontSize * canvas->worldScale * std::fabs(o.lossyScale().y);
            float px = worldH * PixelsPerUnit(*p.camera, s.z) * p.view->viewport().scale;
            // Text this small could not be read, and a height of zero ends here as well.
            if (px < 2) return;
            Vec2 c = p.view->LogicalToDrawable({s.x, s.y});
            // The box is eight text heights wide and two high around the point, so at 20 pixels a
            // line wraps beyond 160. More lines than fit spill evenly above and below, since
            // DrawLabel centres the block.
            float rect[4] = {c.x - px * 4, c.y - px, px * 8, px * 2};
            DrawLabel(p, text->text, rect, px, int(TextAnchor::Center), Col(text->color),
                      text->bold, true);
        });
    });
}

// Gathers the top-level screen canvases of both scenes first and draws them afterwards, because
// the sorting order runs across all roots. The open dropdown list comes last, outside any canvas
// or mask.
void UiRenderer::DrawScreen(Pass& p) {
    std::vector<std::pair<int, GameObject*>> canvases;
    ForEachActive(*p.engine, [&](GameObject& root) {
        // Top-level screen canvases, drawn by their sorting order, then in scene order.
        std::vector<GameObject*> stack{&root};
        while (!stack.empty()) {
            GameObject* o = stack.back();
            stack.pop_back();
            if (!o->activeInHierarchy()) continue;
            if (auto* c = o->GetComponent<Canvas>(); c && c->enabled()) {
                if (c->renderMode == CanvasMode::ScreenSpace)
                    canvases.push_back({c->sortingOrder, o});
                // The search ends at an enabled canvas of either kind. What lies under a screen
                // canvas is reached by DrawObject, so a nested canvas added here would be painted
                // twice.
                continue;
            }
            // Children are pushed in reverse so that the first one is popped first, which keeps
            // the scene order.
            for (auto it = o->children().rbegin(); it != o->children().rend(); ++it)
                stack.push_back(it->get());
        }
    });
    // Must be stable: canvases with equal sorting order keep the scene order they were found in.
    std::stable_sort(canvases.begin(), canvases.end(),
                     [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [order, o] : canvases) DrawObject(p, *o, 1);

    // An open dropdown's list lies over everything.
    if (Dropdown* d = p.widgets->openDropdown(); d && d->IsActiveAndEnabled()) {
        Rect box;
        if (ScreenRectOf(*d->gameObject(), box)) {
            // The row places come from WidgetInput rather than being worked out here, so the
            // picture follows that class's own layout of the list.
            auto rows = WidgetInput::ListRows(box, d->options.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                const Rect& r = rows[i];
                // Logical rectangles start at the lower left with y up, so the top left corner on
                // the drawable is the one at y + h.
                Vec2 a = p.view->LogicalToDrawable({r.x, r.y + r.h}),
                     b = p.view->LogicalToDrawable({r.x + r.w, r.y});
                bool chosen = int(i) == d->value;
                p.dl->AddRectFilled(
                    {a.x, a.y}, {b.x, b.y},
                    chosen ? IM_COL32(255, 225, 200, 255) : IM_COL32(250, 250, 252, 255));
                p.dl->AddRect({a.x, a.y}, {b.x, b.y}, IM_COL32(60, 60, 70, 255));
                float rect[4] = {a.x + 12 * p.view->viewport().scale, a.y, b.x - a.x, b.y - a.y};
                DrawLabel(p, d->options[i], rect, (b.y - a.y) * 0.5f, int(TextAnchor::Left),
                          IM_COL32(25, 25, 35, 255), chosen, false);
            }
        }
    }
}

// Paints the shape and then the icon into r, which is x, y, width and height in drawable pixels.
// The tint darkens only the shape's colour, while dim fades both shape and icon.
void UiRenderer::DrawImage(Pass& p, const Image& img, float r[4], float tint, float dim) {
    ImDrawList* dl = p.dl;
    float s = p.view->viewport().scale;
    // The radius may not pass half of either side: a corner of 30 on a box of 80 by 20 becomes 10.
    float round = std::min({img.cornerRadius * s, r[2] / 2, r[3] / 2});
    ImU32 col = Col(img.color, dim, tint);
    ImVec2 a{r[0], r[1]}, b{r[0] + r[2], r[1] + r[3]};
    // A fully transparent image skips its shape but can still show its sprite below.
    if (img.color.a > 0) {
        if (img.type == ImageType::Filled) {
            float f = std::clamp(img.fillAmount, 0.0f, 1.0f);
            if (img.fillMethod == FillMethod::Radial360) {
                // From the top, clockwise; a turned image (a wheel's piece) starts turned with it.
                ImVec2 c{(a.x + b.x) / 2, (a.y + b.y) / 2};
                // ImGui's angle 0 points right and grows clockwise, so minus a quarter turn is the
                // top. The object's turn is subtracted, so positive degrees move the start
                // counterclockwise. A fill of 0.25 without a turn sweeps from the top to the
                // right.
                float from = -kPi / 2 - ScreenTurnOf(*img.gameObject()) * kDeg2Rad;
                Pie(dl, c, std::min(r[2], r[3]) / 2, from, from + 2 * kPi * f, col);
            } else if (f > 0) {
                ImVec2 ca = a, cb = b;
                if (img.fillMethod == FillMethod::Horizontal)
                    cb.x = a.x + r[2] * f;
                else
                    ca.y = b.y - r[3] * f;  // vertical fills grow from the bottom
                // The whole rounded box is drawn through a narrower clip instead of drawing a
                // smaller box. The corners at the full end keep their shape and the moving edge
                // stays straight: a bar 200 wide at 0.3 shows its first 60 pixels.
                dl->PushClipRect(ca, cb, true);
                dl->AddRectFilled(a, b, col, round);
                dl->PopClipRect();
            }
        } else {
            dl->AddRectFilled(a, b, col, round);
        }
    }
    if (!img.sprite.empty()) {
        // A box of 200 by 50 is wide (200 > 80), so its icon is 25 in size and centred 20 from the
        // left edge. A 50 by 50 box gets a centred icon of 31.
        bool wide = r[2] > r[3] * 1.6f;
        float size = wide ? r[3] * 0.5f : std::min(r[3], r[2]) * 0.62f;
        // At the left of a wide control (its label takes the middle); centred in a square one.
        ImVec2 c = wide ? ImVec2{a.x + r[3] * 0.4f, (a.y + b.y) / 2}
                        : ImVec2{(a.x + b.x) / 2, (a.y + b.y) / 2};
        SpriteIcon(dl, img.sprite, c, size, IM_COL32(255, 255, 255, int(255 * dim)));
    }
}

// Wraps the text into lines, centres the block vertically in r and draws it line by line. Note the
// two forms: r is x, y, width and height, while the result is the left, top, right and bottom
// around the lines that have width, or all zeros if there are none.
std::array<float, 4> UiRenderer::DrawLabel(Pass& p, const std::string& text, float r[4], float px,
                                           int align, unsigned colour, bool bold, bool outline) {
    std::array<float, 4> box{0, 0, 0, 0};
    ImFont* font = FontFor(px, bold);
    if (!font || text.empty()) return box;
    bool any = false;
    // Word wrap to the box width; a single word wider than the box stays whole.
    std::vector<std::string> lines;
    std::string line, word;
    auto width = [&](const std::string& s) {
        return font->CalcTextSizeA(px, 1e9f, 0, s.c_str()).x;
    };
    // Adds the finished word to the current line, or closes that line when the two together are
    // too wide. An empty word is passed over, so a run of spaces counts as one. The width is only
    // tested when the line holds something, which is how an overlong word stays whole without an
    // empty line before it.
    auto flushWord = [&] {
        if (word.empty()) return;
        std::string tryLine = line.empty() ? word : line + " " + word;
        if (!line.empty() && width(tryLine) > r[2]) {
            lines.push_back(line);
            line = word;
        } else {
            line = tryLine;
        }
        word.clear();
    };
    // Going byte by byte cannot split a UTF-8 character, because a space or line feed never occurs
    // inside a longer sequence.
    for (char ch : text) {
        if (ch == '\n') {
            flushWord();
            // Pushed even when empty, so a blank line in the text keeps its height: "a", two line
            // feeds and "b" make three lines.
            lines.push_back(line);
            line.clear();
        } else if (ch == ' ') {
            flushWord();
        } else {
            word += ch;
        }
    }
    flushWord();
    // A line feed at the very end adds no extra line, while a text of spaces alone still gives one
    // empty line.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    float lineH = px * 1.15f;
    // Goes negative relative to the box when the lines do not fit: three lines at 20 pixels are 69
    // high, so in a box of 40 they start 14.5 above its top.
    float y = r[1] + (r[3] - lineH * float(lines.size())) / 2;
    for (const std::string& l : lines) {
        float w = width(l);
        float x = align == int(TextAnchor::Left)    ? r[0]
                  : align == int(TextAnchor::Right) ? r[0] + r[2] - w
                                                    : r[0] + (r[2] - w) / 2;
        float ty = y + (lineH - px) / 2;
        // The outline is four dark copies shifted left, right, up and down beneath the real text.
        // They take the text's own opacity, so a faded label does not keep a solid shadow.
        if (outline) {
            float o = std::max(1.0f, px * 0.07f);
            ImU32 shade = IM_COL32(20, 15, 10, (colour >> IM_COL32_A_SHIFT) & 0xFF);
            for (auto [dx, dy] : {std::pair{-o, 0.0f}, {o, 0.0f}, {0.0f, -o}, {0.0f, o}})
                p.dl->AddText(font, px, {x + dx, ty + dy}, shade, l.c_str());
        }
        p.dl->AddText(font, px, {x, ty}, colour, l.c_str());
        // Empty lines take up height but must not stretch the reported box.
        if (w > 0) {
            std::array<float, 4> b{x, ty, x + w, ty + px};
            box = any ? std::array<float, 4>{std::min(box[0], b[0]), std::min(box[1], b[1]),
                                             std::max(box[2], b[2]), std::max(box[3], b[3])}
                      : b;
            any = true;
        }
        y += lineH;
    }
    return box;
}

void UiRenderer::Record(Pass& p, DrawnBox::Kind kind, const GameObject& o, std::array<float, 4> box,
                        std::string text) {
    // What lies outside the clip (a list's mask, the frame) is not on the screen.
    ImVec2 cmin = p.dl->GetClipRectMin(), cmax = p.dl->GetClipRectMax();
    // The box is cut to the clip in force at the time of the call, so Record must run before that
    // clip is popped. Nothing is stored when no area is left, which also drops the all-zero box of
    // a label that drew nothing.
    float x0 = std::max(box[0], cmin.x), y0 = std::max(box[1], cmin.y);
    float x1 = std::min(box[2], cmax.x), y1 = std::min(box[3], cmax.y);
    if (x1 <= x0 || y1 <= y0) return;
    const Viewport& vp = p.view->viewport();
    const float h = float(p.view->logicalHeight());
    // Back to logical units with y up, where the box's bottom edge gives y. With a scale of 2, a
    // viewport at y = 0 and a logical height of 800, a bottom edge at pixel 400 becomes 800 - 200
    // = 600.
    Rect r{(x0 - vp.x) / vp.scale, h - (y1 - vp.y) / vp.scale, (x1 - x0) / vp.scale,
           (y1 - y0) / vp.scale};
    drawn_.push_back({kind, o.Path(), std::move(text), r});
}

// A warm ring just inside the element that swells and fades once per loop of its state.
void UiRenderer::DrawGlow(Pass& p, const float r[4], float loops, float dim) {
    const float s = p.view->viewport().scale;
    // Only the fraction of loops matters, so the ring repeats without a jump. The wave is 0.5 at
    // the start, 1 after a quarter and 0 after three quarters, which moves the width between 3 and
    // 6 logical pixels.
    const float wave = 0.5f + 0.5f * std::sin(6.2831853f * (loops - std::floor(loops)));
    const float width = (3 + 3 * wave) * s;
    const ImU32 col = IM_COL32(255, 205, 60, int((170 + 85 * wave) * dim));
    // A stroke is centred on its path, so the path is moved in by half the width to keep the ring
    // within the element.
    p.dl->AddRect({r[0] + width / 2, r[1] + width / 2},
                  {r[0] + r[2] - width / 2, r[1] + r[3] - width / 2}, col, 12 * s, 0, width);
}

// Paints one object, from its image up to its text, and then its children on top. dim is passed by
// value and handed down, so a button that cannot be pressed fades its whole subtree, while tint
// affects only the button's own image.
void UiRenderer::DrawObject(Pass& p, GameObject& o, float dim) {
    if (!o.activeInHierarchy()) return;
    Rect lr;
    if (!ScreenRectOf(o, lr)) return;  // not laid out on a screen canvas: nor are its children
    const View& v = *p.view;
    float s = v.viewport().scale;
    Vec2 tl = v.LogicalToDrawable({lr.x, lr.y + lr.h});
    float r[4] = {tl.x, tl.y, lr.w * s, lr.h * s};

    float tint = 1;
    if (auto* b = o.GetComponent<Button>(); b && b->enabled()) {
        if (!b->interactable) {
            tint = 0.6f;
            dim *= 0.5f;  // a control that cannot be pressed fades, with its label
        } else if (b->pressed()) {
            tint = 0.78f;
        }
    }
    // The same area as r, but as corners, the form Record takes.
    const std::array<float, 4> whole{r[0], r[1], r[0] + r[2], r[1] + r[3]};
    auto* image = o.GetComponent<Image>();
    if (image && image->enabled()) {
        DrawImage(p, *image, r, tint, dim);
        // Only a nearly opaque image hides what is beneath it. A partly filled one may leave some
        // of its area bare, so it is never recorded as a cover.
        if (image->color.a * dim >= 0.9f && image->type != ImageType::Filled)
            Record(p, DrawnBox::Kind::Cover, o, whole);
    }
    const bool control = (o.GetComponent<Button>() && o.GetComponent<Button>()->enabled()) ||
                         o.GetComponent<Slider>() || o.GetComponent<Dropdown>() ||
                         o.GetComponent<InputField>();
    // Recorded after the object's cover and before its text, so the entries follow the order of
    // painting.
    if (control) Record(p, DrawnBox::Kind::Control, o, whole);
    if (auto* an = o.GetComponent<Animator>(); an && an->enabled() && an->currentState() == "Glow")
        DrawGlow(p, r, an->normalizedTime(), dim);

    if (auto* sl = o.GetComponent<Slider>(); sl && sl->enabled()) {
        float range = sl->maxValue - sl->minValue;
        // Equal limits would divide by zero, so the knob then rests at the left. With limits 0 and
        // 10, a value of 3 puts it at 0.3 of the width.
        float t = range != 0 ? std::clamp((sl->value - sl->minValue) / range, 0.0f, 1.0f) : 0;
        float th = std::max(4.0f, r[3] * 0.3f);
        float cy = r[1] + r[3] / 2;
        p.dl->AddRectFilled({r[0], cy - th / 2}, {r[0] + r[2], cy + th / 2},
                            IM_COL32(40, 44, 56, int(230 * dim)), th / 2);
        p.dl->AddRectFilled({r[0], cy - th / 2}, {r[0] + r[2] * t, cy + th / 2},
                            IM_COL32(255, 120, 40, int(255 * dim)), th / 2);
        // Without a knob the track still shows the value but does not look as if it could be
        // dragged.
        if (sl->interactable)
            p.dl->AddCircleFilled({r[0] + r[2] * t, cy}, std::max(th, r[3] * 0.45f),
                                  IM_COL32(250, 250, 250, int(255 * dim)));
    }
    if (auto* d = o.GetComponent<Dropdown>(); d && d->enabled()) {
        if (!image)
            p.dl->AddRectFilled({r[0], r[1]}, {r[0] + r[2], r[1] + r[3]},
                                IM_COL32(250, 250, 252, int(255 * dim)), 6 * s);
        // A value outside the options shows an empty label instead of reading past the list.
        std::string shown =
            d->value >= 0 && d->value < int(d->options.size()) ? d->options[size_t(d->value)] : "";
        // Twelve logical pixels are kept free on the left and a square of the control's height on
        // the right, where the arrow goes.
        float tr[4] = {r[0] + 12 * s, r[1], r[2] - r[3] - 12 * s, r[3]};
        DrawLabel(p, shown, tr, r[3] * 0.45f, int(TextAnchor::Left),
                  IM_COL32(25, 25, 35, int(255 * dim)), false, false);
        float ax = r[0] + r[2] - r[3] * 0.5f, ay = r[1] + r[3] * 0.5f, as = r[3] * 0.16f;
        p.dl->AddTriangleFilled({ax - as, ay - as * 0.5f}, {ax + as, ay - as * 0.5f},
                                {ax, ay + as * 0.7f}, IM_COL32(60, 60, 70, int(255 * dim)));
    }
    if (auto* f = o.GetComponent<InputField>(); f && f->enabled()) {
        if (!image)
            p.dl->AddRectFilled({r[0], r[1]}, {r[0] + r[2], r[1] + r[3]},
                                IM_COL32(250, 250, 252, int(255 * dim)), 6 * s);
        if (f->focused)
            p.dl->AddRect({r[0], r[1]}, {r[0] + r[2], r[1] + r[3]}, IM_COL32(255, 140, 40, 255),
                          6 * s, 0, 2 * s);
        bool empty = f->text.empty();
        // An empty field shows its placeholder, in grey so that it does not pass for typed text.
        const std::string& shown = empty ? f->placeholder : f->text;
        float px = r[3] * 0.45f;
        float tr[4] = {r[0] + 12 * s, r[1], r[2] - 24 * s, r[3]};
        ImU32 col =
            empty ? IM_COL32(130, 130, 140, int(255 * dim)) : IM_COL32(25, 25, 35, int(255 * dim));
        if (!shown.empty()) DrawLabel(p, shown, tr, px, int(TextAnchor::Left), col, false, false);
        // The caret shows for the first 0.55 of every second of real time.
        if (f->focused && std::fmod(p.time, 1.0) < 0.55) {
            ImFont* font = FontFor(px, false);
            // Measured with the same font and height as the label above, so the caret lands right
            // after the last character. A placeholder does not count, and the caret then stands at
            // the start.
            float w = empty ? 0 : font->CalcTextSizeA(px, 1e9f, 0, f->text.c_str()).x;
            // Held 8 logical pixels inside the right edge when the text is longer than the field.
            float cx = std::min(tr[0] + w + 2 * s, r[0] + r[2] - 8 * s);
            p.dl->AddLine({cx, r[1] + r[3] * 0.22f}, {cx, r[1] + r[3] * 0.78f},
                          IM_COL32(25, 25, 35, 255), 2 * s);
        }
    }
    // The recorded box is the one around the drawn lines, not the element's whole rectangle. A
    // fully transparent text is neither drawn nor recorded.
    if (auto* t = o.GetComponent<Text>(); t && t->enabled() && t->color.a > 0)
        Record(p, DrawnBox::Kind::Text, o,
               DrawLabel(p, t->text, r, t->fontSize * s, int(t->alignment), Col(t->color, dim),
                         t->bold, false),
               t->text);

    const auto* mask = o.GetComponent<RectMask>();
    const bool clip = mask && mask->enabled();
    // Pushed only now, so the mask cuts the children but not the object's own image or text. The
    // last argument intersects it with the current clip, so a nested mask cannot show more than
    // its parent allows.
    if (clip) p.dl->PushClipRect({r[0], r[1]}, {r[0] + r[2], r[1] + r[3]}, true);
    for (auto& c : o.children()) DrawObject(p, *c, dim);
    if (clip) p.dl->PopClipRect();
}

// Each coin rises from the win window in an arc and shrinks a little into the coin count.
void UiRenderer::DrawCoinFlights(Pass& p) {
    const float s = p.view->viewport().scale;
    for (CoinFlight* flight : p.engine->FindObjectsOfType<CoinFlight>()) {
        Text* count = flight->_count.Get();
        Rect from, to;
        // Both ends must be laid out on a screen canvas, as the path runs between the centres of
        // their rectangles.
        if (!flight->IsActiveAndEnabled() || !count || !count->gameObject()->activeInHierarchy() ||
            !ScreenRectOf(*flight->gameObject(), from) || !ScreenRectOf(*count->gameObject(), to))
            continue;
        const Vec2 a = p.view->LogicalToDrawable(from.Center());
        const Vec2 b = p.view->LogicalToDrawable(to.Center());
        for (int i = 0; i < flight->_coins; ++i) {
            const float t = flight->CoinProgress(i, p.time);
            // Coins that have not left yet or have already arrived are not drawn.
            if (t <= 0 || t >= 1) continue;
            // Eases the start and the end of the flight: a quarter of the way in time is about
            // 0.16 of the path. The same value narrows the five lanes, which start 60, 30 and 0
            // logical pixels to either side and meet at the end.
            const float e = t * t * (3 - 2 * t);
            // Spread out at the start, one stream at the end.
            const float spread = (1 - e) * 60 * s * (float(i % 5) - 2) / 2;
            // The arc peaks at 90 logical pixels halfway through and is nothing at both ends. It
            // is subtracted below because y grows downwards.
            const float lift = std::sin(kPi * t) * 90 * s;
            ImVec2 c{a.x + (b.x - a.x) * e + spread, a.y + (b.y - a.y) * e - lift};
            // The coin shrinks from 26 to 18 logical pixels on the way.
            SpriteIcon(p.dl, "coin", c, (26 - 8 * e) * s, IM_COL32(255, 255, 255, 255));
        }
    }
}

// Paints the advert over everything else, with an opaque background across the layout's screen.
// All places come from AdvertLayout, the layout whose close rectangle ScreenInput presses for a
// driver, so the picture and the press agree as long as both give it the same size.
void UiRenderer::DrawAdvert(Pass& p) {
    TestModeAdNetwork* network = ShowingAdvert(*p.engine);
    if (!network) return;
    const View& v = *p.view;
    float s = v.viewport().scale;
    AdvertLayout l = AdvertLayout::For(float(v.logicalWidth()), float(v.logicalHeight()));
    // Logical rectangle (lower left, y up) to drawable corners and the [x, y, w, h] labels take.
    auto corners = [&](const Rect& r) {
        Vec2 a = v.LogicalToDrawable({r.x, r.y + r.h}), b = v.LogicalToDrawable({r.x + r.w, r.y});
        return std::pair{ImVec2{a.x, a.y}, ImVec2{b.x, b.y}};
    };
    auto box = [&](const Rect& r, float out[4]) {
        auto [a, b] = corners(r);
        out[0] = a.x;
        out[1] = a.y;
        out[2] = b.x - a.x;
        out[3] = b.y - a.y;
    };
    ImDrawList* dl = p.dl;
    auto [sa, sb] = corners(l.screen);
    dl->AddRectFilled(sa, sb, IM_COL32(16, 20, 32, 255));
    // Added directly, since there is no GameObject to name and the rectangle is already in logical
    // units.
    drawn_.push_back({DrawnBox::Kind::Cover, "advert", {}, l.screen});

    // The label no player can miss: black on a yellow band across the top.
    auto [ba, bb] = corners(l.banner);
    dl->AddRectFilled(ba, bb, IM_COL32(255, 204, 0, 255));
    float r[4];
    box(l.label, r);
    DrawLabel(p, kTestAdvertLabel, r, 40 * s, int(TextAnchor::Center), IM_COL32(20, 20, 20, 255),
              true, false);

    auto [ca, cb] = corners(l.card);
    dl->AddRectFilled(ca, cb, IM_COL32(38, 46, 70, 255), 18 * s);
    // A drop of water over a flame: the game's own picture, drawn rather than loaded.
    ImVec2 mid{(ca.x + cb.x) / 2, ca.y + (cb.y - ca.y) * 0.36f};
    // One unit for the whole picture, 12 percent of the card's width, so flame and drop scale with
    // the card.
    float u = (cb.x - ca.x) * 0.12f;
    // The triangle's base corners lie on the circle (0.34 squared plus 0.94 squared is about 1),
    // so the sides run on from it without a step. The tip stands the given number of radii above
    // the centre.
    auto teardrop = [dl](ImVec2 c, float r, float tip, ImU32 col) {
        dl->AddCircleFilled(c, r, col);
        dl->AddTriangleFilled({c.x - r * 0.94f, c.y - r * 0.34f},
                              {c.x + r * 0.94f, c.y - r * 0.34f}, {c.x, c.y - r * tip}, col);
    };
    teardrop({mid.x, mid.y + u * 0.3f}, u, 2.4f, IM_COL32(255, 110, 30, 255));
    teardrop({mid.x, mid.y + u * 0.62f}, u * 0.55f, 2.2f, IM_COL32(255, 200, 70, 255));
    teardrop({mid.x + u * 1.45f, mid.y - u * 0.55f}, u * 0.4f, 2.1f, IM_COL32(90, 170, 255, 255));
    float t[4] = {ca.x, ca.y + (cb.y - ca.y) * 0.55f, cb.x - ca.x, 60 * s};
    DrawLabel(p, "Hoserush Ads", t, 40 * s, int(TextAnchor::Center), IM_COL32(255, 255, 255, 255),
              true, false);
    float m[4] = {ca.x + 24 * s, t[1] + 64 * s, cb.x - ca.x - 48 * s, 70 * s};
    DrawLabel(p, "This is a test advert. No real advert is shown in test mode.", m, 20 * s,
              int(TextAnchor::Center), IM_COL32(210, 216, 232, 255), false, false);
    float id[4] = {ca.x, cb.y - 48 * s, cb.x - ca.x, 32 * s};
    DrawLabel(p, "ad unit " + network->showing()->adUnitId, id, 20 * s, int(TextAnchor::Center),
              IM_COL32(150, 158, 180, 255), false, false);

    // The close control: a countdown first, then a cross.
    auto [xa, xb] = corners(l.close);
    ImVec2 c{(xa.x + xb.x) / 2, (xa.y + xb.y) / 2};
    float radius = (xb.x - xa.x) / 2;
    // Both the hint and the number round up, so 2.3 seconds left reads 3, and a 0 is never shown
    // while the advert cannot be closed.
    double left = network->SecondsUntilClosable();
    float hint[4] = {ca.x, cb.y + 40 * s, cb.x - ca.x, 40 * s};
    DrawLabel(p,
              left > 0
                  ? "The advert can be closed in " + std::to_string(int(std::ceil(left))) + " s"
                  : std::string("Close the advert to go back to the game"),
              hint, 20 * s, int(TextAnchor::Center), IM_COL32(150, 158, 180, 255), false, false);
    if (left > 0) {
        dl->AddCircleFilled(c, radius, IM_COL32(60, 60, 60, 255));
        float n[4];
        box(l.close, n);
        DrawLabel(p, std::to_string(int(std::ceil(left))), n, 40 * s, int(TextAnchor::Center),
                  IM_COL32(255, 255, 255, 255), true, false);
    } else {
        dl->AddCircleFilled(c, radius, IM_COL32(255, 255, 255, 255));
        float k = radius * 0.42f, w = std::max(2.0f, radius * 0.16f);
        dl->AddLine({c.x - k, c.y - k}, {c.x + k, c.y + k}, IM_COL32(20, 20, 20, 255), w);
        dl->AddLine({c.x - k, c.y + k}, {c.x + k, c.y - k}, IM_COL32(20, 20, 20, 255), w);
    }
}

// Draws the bar of a watched run: title, status and three buttons. It comes after the canvases and
// coins, so it covers them, but before the advert.
void UiRenderer::DrawWatch(Pass& p) {
    RunWatch* watch = ShowingWatch(*p.engine);
    if (!watch) return;
    const View& v = *p.view;
    float s = v.viewport().scale;
    WatchLayout l = WatchLayout::For(float(v.logicalWidth()), float(v.logicalHeight()));
    auto box = [&](const Rect& r, float out[4]) {
        Vec2 a = v.LogicalToDrawable({r.x, r.y + r.h}), b = v.LogicalToDrawable({r.x + r.w, r.y});
        out[0] = a.x;
        out[1] = a.y;
        out[2] = b.x - a.x;
        out[3] = b.y - a.y;
    };
    ImDrawList* dl = p.dl;
    float r[4];
    box(l.bar, r);
    dl->AddRectFilled({r[0], r[1]}, {r[0] + r[2], r[1] + r[3]}, IM_COL32(12, 16, 28, 215));
    box(l.title, r);
    DrawLabel(p, WatchTitle(*watch), r, 26 * s, int(TextAnchor::Center),
              IM_COL32(255, 255, 255, 255), true, false);
    box(l.status, r);
    DrawLabel(p, WatchStatus(*watch), r, 22 * s, int(TextAnchor::Center),
              IM_COL32(255, 216, 77, 255), true, false);
    // Pause and speed are orange only while the run is playing and grey otherwise; LEAVE keeps its
    // colour in every state.
    const bool playing = watch->state() == RunWatch::State::Playing;
    const std::pair<const Rect*, std::string> buttons[] = {
        {&l.pause, PauseLabel(*watch)}, {&l.speed, SpeedLabel(*watch)}, {&l.leave, "LEAVE"}};
    for (const auto& [rect, label] : buttons) {
        // The button is told by the address of its rectangle, because the labels may change with
        // the run's state.
        const bool on = playing || rect == &l.leave;
        box(*rect, r);
        dl->AddRectFilled({r[0], r[1]}, {r[0] + r[2], r[1] + r[3]},
                          on ? IM_COL32(242, 115, 38, 255) : IM_COL32(70, 74, 90, 255), 14 * s);
        DrawLabel(p, label, r, 26 * s, int(TextAnchor::Center), IM_COL32(255, 255, 255, 255), true,
                  false);
    }
}

}  // namespace hr::screen
