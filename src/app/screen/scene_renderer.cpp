/*
 * Turns the engine's scene into triangles and draws them with OpenGL. Draw clears the picture,
 * lets Notice compare health and fire with the last frame, and has Collect walk the objects into
 * four batches: solid, ground, see-through and glowing. Upload puts the batches end to end into
 * one vertex buffer, and DrawBatch draws them in that same order. Notice comes before Collect
 * because the hit flash and the steam are timed from what it notes. Init must succeed before the
 * first Draw.
 */
#include "app/screen/scene_renderer.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "app/screen/faces.hpp"
#include "app/screen/gl.hpp"
#include "app/screen/gl_program.hpp"
#include "firefighting/building.hpp"
#include "platform/animation.hpp"
#include "platform/engine.hpp"
#include "platform/particles.hpp"
#include "platform/render.hpp"
#include "units/bad_unit_mover.hpp"

namespace hr::screen {

namespace {

const char* kVertex = R"(
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 aColor;
layout(location = 3) in vec2 aUV;
layout(location = 4) in vec2 aParams;
uniform mat4 uViewProj;
uniform vec3 uLightDir;
out vec4 vColor;
#ifdef PARTICLES
out vec2 vUV;
out float vRound;
#endif
void main() {
    // Sun and sky light per vertex: every surface here is flat, and a software rasteriser
    // spends its time per pixel.
    float diffuse = max(dot(normalize(aNormal), -uLightDir), 0.0);
    vec3 lit = aColor.rgb * (0.52 + 0.62 * diffuse);
    vColor = vec4(mix(lit, aColor.rgb, clamp(aParams.x, 0.0, 1.0)), aColor.a);
#ifdef PARTICLES
    vUV = aUV * 2.0 - 1.0;
    vRound = aParams.y > 1.5 ? 1.0 : 0.0;
#endif
    gl_Position = uViewProj * vec4(aPos, 1.0);
}
)";

// One source, two programs: without discard for solid surfaces, so that the rasteriser can drop
// hidden fragments before shading them, and with it for the round particles.
const char* kFragment = R"(
in vec4 vColor;
#ifdef PARTICLES
in vec2 vUV;
in float vRound;
#endif
out vec4 oColor;
void main() {
    vec4 c = vColor;
#ifdef PARTICLES
    if (vRound > 0.5) {
        c.a *= smoothstep(1.0, 0.45, length(vUV));
        if (c.a < 0.01) discard;
    }
#endif
    oColor = c;
}
)";

Color Mul(Color c, float k) {
    return {c.r * k, c.g * k, c.b * k, c.a};
}
// Alpha is blended along with the colour; the flame sprites rely on this to fade out.
Color Mix(Color a, Color b, float t) {
    return {Lerp(a.r, b.r, t), Lerp(a.g, b.g, t), Lerp(a.b, b.b, t), Lerp(a.a, b.a, t)};
}
Color WithAlpha(Color c, float a) {
    return {c.r, c.g, c.b, a};
}

constexpr double kFlashSeconds = 0.18;  // an arsonist's flash at a hit
constexpr double kSteamSeconds = 1.8;   // the steam of a fire put out, within the wait for a win
constexpr double kShakeSeconds = 0.45;  // the jolt of a lost house

// A stable pseudo-random number in [0, 1) for a window, so lit windows stay lit.
float Hash(float a, float b, float c) {
    // The large factor leaves digits that look random after the point. Subtracting the floor keeps
    // the result positive for a negative h too: -2.3 gives 0.7.
    float h = std::sin(a * 12.9898f + b * 78.233f + c * 37.719f) * 43758.5453f;
    return h - std::floor(h);
}

// The largest scale among the flames on a building: how far its fire has grown.
float FireGrowth(const GameObject& o) {
    // Looks only at what hangs below the object, not at its own renderer. An inactive child is
    // skipped with its whole subtree, and with no flame showing the result is 0.
    float g = 0;
    for (auto& ch : o.children()) {
        if (!ch->activeInHierarchy()) continue;
        if (auto* r = ch->GetComponent<Renderer>(); r && r->enabled() && r->shape == "flame")
            g = std::max(g, std::fabs(ch->lossyScale().x));
        g = std::max(g, FireGrowth(*ch));
    }
    return g;
}

}  // namespace

// What the shape builders need to know of the frame, worked out once in Collect instead of at each
// object.
struct SceneRenderer::Frame {
    double time = 0;
    Vec3 cameraPos, cameraRight, cameraUp, cameraForward;
};

// Ids of 0 are skipped, as they stand for objects that were not made. The GL context must still be
// current here.
SceneRenderer::~SceneRenderer() {
    if (vbo_) glDeleteBuffers(1, &vbo_);
    if (vao_) glDeleteVertexArrays(1, &vao_);
    for (unsigned p : {solidProgram_.id, particleProgram_.id})
        if (p) glDeleteProgram(p);
}

bool SceneRenderer::Program::Build(const char* defines, std::string& error) {
    id = BuildProgram(kVertex, kFragment, defines, error);
    if (!id) return false;
    // The two programs are linked separately, so each keeps its own uniform locations.
    viewProj = glGetUniformLocation(id, "uViewProj");
    lightDir = glGetUniformLocation(id, "uLightDir");
    return true;
}

// glUniform calls write to the program in use, so glUseProgram has to come first. GL_FALSE means
// the matrix is handed over as it lies in memory, which must be column by column.
void SceneRenderer::Program::Use(const Mat4& vp, Vec3 light) const {
    glUseProgram(id);
    glUniformMatrix4fv(viewProj, 1, GL_FALSE, vp.m);
    glUniform3f(lightDir, light.x, light.y, light.z);
}

bool SceneRenderer::Init(std::string& error) {
    if (!solidProgram_.Build("", error) || !particleProgram_.Build("#define PARTICLES 1\n", error))
        return false;
    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    // The vertex array records the attribute layout together with the buffer bound at that moment,
    // so both are bound before the attributes are described. Draw then only has to bind the array
    // again.
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    const auto stride = GLsizei(sizeof(Vertex));
    auto attrib = [&](unsigned index, int count, size_t offset) {
        glEnableVertexAttribArray(index);
        glVertexAttribPointer(index, count, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(offset));
    };
    // The indices match the layout locations in kVertex. Attributes 2, 3 and 4 read neighbouring
    // floats from one offset (r, g, b, a; u, v; emissive, pattern), so the order of the fields in
    // Vertex must not change without these lines.
    attrib(0, 3, offsetof(Vertex, px));
    attrib(1, 3, offsetof(Vertex, nx));
    attrib(2, 4, offsetof(Vertex, r));
    attrib(3, 2, offsetof(Vertex, u));
    attrib(4, 2, offsetof(Vertex, emissive));
    glBindVertexArray(0);
    return true;
}

void SceneRenderer::Upload() {
    // Everything in one upload before the first draw: writing into a buffer that a queued draw
    // still reads would make the software rasteriser finish the picture so far first.
    const MeshBatch* batches[] = {&solid_, &ground_, &blend_, &glow_};
    size_t total = 0;
    for (const MeshBatch* b : batches) total += b->vertices().size();
    // Counts at least one vertex, so an empty scene still asks for a buffer of more than zero
    // bytes.
    size_t bytes = std::max<size_t>(total, 1) * sizeof(Vertex);
    // Grows to at least double and does not shrink, so a scene that slowly gets bigger seldom
    // changes the size: with room for 1000 vertices and 1100 needed, it becomes 2000.
    if (bytes > capacity_) capacity_ = std::max(bytes, capacity_ * 2);
    // A null pointer asks for fresh storage of the full capacity. Draws still queued from the last
    // frame keep the old storage, and the writes below need not wait for them.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(capacity_), nullptr, GL_STREAM_DRAW);
    size_t first = 0;
    // Draw must call DrawBatch in the order of this list, since a batch is found only by the
    // number of vertices before it.
    for (const MeshBatch* b : batches) {
        const auto& v = b->vertices();
        if (!v.empty())
            glBufferSubData(GL_ARRAY_BUFFER, GLintptr(first * sizeof(Vertex)),
                            GLsizeiptr(v.size() * sizeof(Vertex)), v.data());
        first += v.size();
    }
}

// Moves `first` on past the batch, even when it is empty and nothing is drawn. With 300 solid and
// 600 ground vertices, the see-through batch starts at 900.
void SceneRenderer::DrawBatch(const MeshBatch& batch, size_t& first) {
    size_t n = batch.vertices().size();
    if (n) glDrawArrays(GL_TRIANGLES, GLint(first), GLsizei(n));
    first += n;
}

void SceneRenderer::Draw(Engine& engine, const View& view) {
    const Viewport& vp = view.viewport();
    Camera* camera = Camera::main();
    Color sky = camera ? camera->backgroundColor : Color{0.1f, 0.1f, 0.12f, 1};
    // GL counts rows from the bottom; the view counts them from the top.
    int glY = int(float(view.drawableHeight()) - vp.y - vp.h);
    bool bars = int(vp.w) != view.drawableWidth() || int(vp.h) != view.drawableHeight();
    // glClear ignores the viewport but obeys the scissor box, so the test is off while the whole
    // window is cleared, bars included, and on when the sky colour fills just the view.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, view.drawableWidth(), view.drawableHeight());
    glClearColor(bars ? 0 : sky.r, bars ? 0 : sky.g, bars ? 0 : sky.b, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // With a drawable 1000 rows high and a view 700 high that starts 100 from the top, glY is 200.
    glViewport(int(vp.x), glY, int(vp.w), int(vp.h));
    glEnable(GL_SCISSOR_TEST);
    glScissor(int(vp.x), glY, int(vp.w), int(vp.h));
    if (bars) {
        // Only colour is cleared again: the first clear already reset the depth of the whole
        // window.
        glClearColor(sky.r, sky.g, sky.b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    lastTriangles_ = 0;
    // Without a working camera the picture stays plain sky. Notice does not run either, so a
    // change of health in the meantime is found on the next frame that is drawn in full.
    if (!camera || !camera->IsActiveAndEnabled()) {
        glDisable(GL_SCISSOR_TEST);
        return;
    }

    const double now = engine.time().time;
    Notice(engine, now);
    Collect(engine, *camera);
    Mat4 viewProj = camera->ProjectionMatrix() * camera->ViewMatrix();
    // A negative shakeAt_ means that no house has been lost yet.
    if (double since = now - shakeAt_; shakeAt_ >= 0 && since < kShakeSeconds) {
        // A lost house jolts the picture: a few quick swings that die away, in screen space.
        float fade = float(1 - since / kShakeSeconds);
        // The square makes the jolt die away quickly: halfway through, fade is 0.5 and the swing a
        // quarter of its start, 0.0055.
        float swing = 0.022f * fade * fade;
        float dx = swing * float(std::sin(since * 71)), dy = swing * float(std::cos(since * 53));
        Mat4 jolt = Mat4::TRS({dx, dy, 0}, {}, {1, 1, 1});
        // Multiplied from the left, the shift acts after the projection. It grows with w and the
        // division by w takes that out again, so near and far things move by the same amount on
        // the screen.
        viewProj = jolt * viewProj;
    }
    // The direction in which the light travels, downwards; the shader negates it to compare it
    // with the normals.
    Vec3 light = Vec3{0.35f, -0.85f, 0.4f}.Normalized();

    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    // Needs the batches complete and vbo_ bound, as it writes to whichever buffer is bound to
    // GL_ARRAY_BUFFER.
    Upload();
    size_t first = 0;
    solidProgram_.Use(viewProj, light);
    // Shapes wind counter-clockwise outside in the engine's left-handed world; the view's
    // flip to OpenGL's right-handed one turns that clockwise on the screen.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CW);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);

    // Near things first, the ground last: fragments hidden behind them are never shaded.
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    DrawBatch(solid_, first);
    DrawBatch(ground_, first);

    // From here on the depth test still hides what lies behind solid things, but depth is no
    // longer written, so see-through triangles do not cut holes into one another. They are not
    // sorted: within a batch, what was added later is painted over what came before.
    particleProgram_.Use(viewProj, light);
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    // Separate factors for alpha keep an opaque picture opaque: a + 1 * (1 - a) is 1 again.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    DrawBatch(blend_, first);
    // Glowing things add their light to the picture, so their order does not matter. The last two
    // factors leave the picture's alpha as it is.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
    DrawBatch(glow_, first);

    glDisable(GL_CULL_FACE);
    // glClear obeys the depth mask, so without this the next frame's clear would leave the old
    // depths in place. The other switches go off so that whatever is drawn over the scene starts
    // from a plain state.
    glDepthMask(GL_TRUE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    glUseProgram(0);
    lastTriangles_ = solid_.triangleCount() + ground_.triangleCount() + blend_.triangleCount() +
                     glow_.triangleCount();
}

void SceneRenderer::Collect(Engine& engine, const Camera& camera) {
    // Clearing a vector keeps its memory, so refilling the batches seldom has to allocate once
    // they have reached their usual size.
    solid_.Clear();
    ground_.Clear();
    blend_.Clear();
    glow_.Clear();
    Frame f;
    f.time = engine.time().time;
    Quat cr = camera.gameObject()->rotation();
    f.cameraPos = camera.gameObject()->position();
    f.cameraRight = cr * Vec3::Right();
    f.cameraUp = cr * Vec3::Up();
    f.cameraForward = cr * Vec3::Forward();
    // The kept scene is walked after the active one, which may be null. Walk does not test the
    // object it is given: that is done here for the roots and in Walk for the children.
    for (Scene* s : {engine.activeScene(), &engine.keptScene()})
        if (s)
            for (auto& root : s->roots())
                if (root->activeInHierarchy()) Walk(*root, f);
    // Steam does not belong to an object in the scene; it is made from the notes in houses_. Added
    // last, it is painted over the other see-through things.
    AddSteam(f);
}

// Finds events by comparing this frame with the notes of the last one. Entries are marked unseen,
// refreshed for the objects found, and dropped if still unmarked. The keys are addresses, so an
// entry must not outlive its object: a new one at the same address would take over the old health.
void SceneRenderer::Notice(Engine& engine, double now) {
    for (auto& [o, m] : arsonists_) m.seen = false;
    for (BadUnitMover* u : engine.FindObjectsOfType<BadUnitMover>()) {
        // try_emplace leaves an existing note alone, so the last frame's health is still there to
        // compare. An object seen for the first time has nothing to compare with and does not
        // flash.
        auto [it, added] = arsonists_.try_emplace(u->gameObject(), UnitMemo{u->health()});
        UnitMemo& m = it->second;
        if (!added && u->health() < m.health) m.hitAt = now;
        m.health = u->health();
        m.seen = true;
    }
    std::erase_if(arsonists_, [](const auto& e) { return !e.second.seen; });

    for (auto& [o, m] : houses_) m.seen = false;
    for (Building* b : engine.FindObjectsOfType<Building>()) {
        const GameObject* o = b->gameObject();
        // A house is lost when it burns and its health is as far below zero as it began above: one
        // that starts at 100 is lost at -100.
        const bool lost = b->IsFired() && b->health() <= -b->StartHealth();
        auto [it, added] = houses_.try_emplace(o, HouseMemo{b->IsFired(), lost});
        HouseMemo& m = it->second;
        // Burning in the last frame and not in this one means the fire has just gone out. The roof
        // point and width are stored now, and AddSteam works from them alone.
        if (!added && m.burning && !b->IsFired()) {
            m.outAt = now;
            if (const Renderer* r = o->GetComponent<Renderer>()) {
                // The box is centred on its offset, so half its height above that is the middle of
                // the roof.
                m.roof = o->LocalToWorld().MultiplyPoint(r->offset + Vec3{0, r->size.y / 2, 0});
                // Takes the narrower side, scaled, but at least 1: a house 4 by 6 at scale 0.5
                // gives 2.
                m.width =
                    std::max(1.0f, std::min(r->size.x, r->size.z) * std::fabs(o->lossyScale().x));
            } else {
                m.roof = o->position();
            }
        }
        // Fires once, on the change; a house already lost when first seen does not jolt the
        // picture. The note is overwritten only after this comparison.
        if (!added && lost && !m.lost) shakeAt_ = now;
        m.burning = b->IsFired();
        m.lost = lost;
        m.seen = true;
    }
    std::erase_if(houses_, [](const auto& e) { return !e.second.seen; });
}

// Falls in a straight line from 1 at the hit to 0 after kFlashSeconds, so it is 0.5 after 0.09 s.
// A figure without a note, or one not hit yet, gives 0.
float SceneRenderer::FlashOf(const GameObject& figure, double now) const {
    auto it = arsonists_.find(&figure);
    if (it == arsonists_.end() || it->second.hitAt < 0) return 0;
    double since = now - it->second.hitAt;
    return since < kFlashSeconds ? float(1 - since / kFlashSeconds) : 0;
}

// A fire put out bursts into steam: pale puffs that rise from the roof, swell and thin out over
// the moment the street waits before its result.
void SceneRenderer::AddSteam(Frame& f) {
    for (const auto& [o, m] : houses_) {
        double since = f.time - m.outAt;
        // A negative outAt means no fire has been put out here; a negative `since` can only come
        // from a clock that went back.
        if (m.outAt < 0 || since < 0 || since >= kSteamSeconds) continue;
        const int puffs = 18;
        for (int i = 0; i < puffs; ++i) {
            // Each puff leaves a little after the one before and takes its own way up.
            float start = float(i) * 0.05f;
            // Late starters live faster, so all puffs end together at 1.8 s: the last one, number
            // 17, leaves at 0.85 s and has 0.95 s for its whole way.
            float t = float(since - start) / float(kSteamSeconds - start);
            if (t <= 0 || t >= 1) continue;
            // The angle comes from the puff's number and the roof's place, so it is the same in
            // each frame and the puffs need no stored state.
            float a = Hash(float(i), 1.7f, m.roof.x) * 2 * kPi;
            float spread = m.width * (0.15f + 0.35f * Hash(float(i), 3.1f, m.roof.z));
            // On its way a puff drifts outwards from 0.6 to 1.6 times its spread and climbs from
            // 0.3 to between 2.5 and 3.9 above the roof.
            Vec3 at = m.roof + Vec3{std::cos(a) * spread * (0.6f + t),
                                    0.3f + t * (2.2f + 1.4f * Hash(float(i), 5.3f, 0)),
                                    std::sin(a) * spread * (0.6f + t)};
            float size = m.width * (0.28f + 0.55f * t);
            // Fades in to 0.75 over the first 15 percent of the way, then out to 0 at the end; at
            // t = 0.575 it is half of that, 0.375.
            float alpha = 0.75f * (t < 0.15f ? t / 0.15f : 1 - (t - 0.15f) / 0.85f);
            blend_.AddBillboard(at, f.cameraRight, f.cameraUp, size,
                                {Color{0.93f, 0.95f, 0.98f, alpha}, 0.5f, Pattern::Disc});
        }
    }
}

// The caller has checked that the object is active. An object with both a renderer and a particle
// system gets both drawn, and children come after their parent.
void SceneRenderer::Walk(const GameObject& o, Frame& f) {
    for (auto& c : o.components()) {
        if (!c->enabled()) continue;
        if (auto* r = dynamic_cast<const Renderer*>(c.get()))
            AddRenderer(*r, f);
        else if (auto* p = dynamic_cast<const ParticleSystem*>(c.get()))
            AddParticles(*p, f);
    }
    for (auto& ch : o.children())
        if (ch->activeInHierarchy()) Walk(*ch, f);
}

void SceneRenderer::AddRenderer(const Renderer& r, Frame& f) {
    const GameObject& o = *r.gameObject();
    Color colour = r.materials.empty() ? Color{} : r.materials.front().color;
    std::string_view material =
        r.materials.empty() ? std::string_view{} : std::string_view(r.materials.front().name);
    // Stretches a unit mesh to the renderer's size, moves it by the offset, then applies the
    // object's own transform.
    Mat4 local = o.LocalToWorld() * Mat4::TRS(r.offset, {}, r.size);
    // Figures, pumps and flames are put together from several meshes in more than one batch, so
    // they skip the choice of batch below.
    if (r.shape == "figure") return AddFigure(r, f);
    if (r.shape == "pump") return AddPump(r, f);
    if (r.shape == "flame") return AddFlame(r, f);
    if (r.shape == "ring") {
        // The aim mark breathes a little so the eye finds it. A dark disc under its bright ring
        // (the second material) keeps it in sight on light streets as on dark ones.
        float pulse = 1 + 0.07f * float(std::sin(f.time * 5));
        // The dark disc has to be added before the ring: the see-through batch is painted in the
        // order of adding. The pulse runs from 0.93 to 1.07 and is shared, so disc and ring
        // breathe together; the dot in the middle keeps its size.
        if (r.materials.size() > 1) {
            Mat4 under = o.LocalToWorld() *
                         Mat4::TRS(r.offset + Vec3{0, 0.04f, 0}, {},
                                   {r.size.x * pulse * 1.15f, 1, r.size.z * pulse * 1.15f});
            blend_.Add(DiscMesh(), under, {r.materials[1].color});
        }
        Mat4 m = o.LocalToWorld() * Mat4::TRS(r.offset + Vec3{0, 0.05f, 0}, {},
                                              {r.size.x * pulse, 1, r.size.z * pulse});
        blend_.Add(RingMesh(), m, {colour, 0.7f});
        Mat4 dot = o.LocalToWorld() * Mat4::TRS(r.offset + Vec3{0, 0.05f, 0}, {},
                                                {r.size.x * 0.16f, 1, r.size.z * 0.16f});
        blend_.Add(DiscMesh(), dot, {colour, 0.7f});
        return;
    }
    if (colour.a <= 0.004f) return;  // a burnt look that has not begun
    Look look{colour};
    // The solid program runs with blending off, so anything noticeably see-through has to go into
    // the blended batch.
    MeshBatch& batch = colour.a < 0.999f ? blend_ : material == "street" ? ground_ : solid_;
    if (r.shape == "box" && material == "street") {
        AddStreet(r, local);
    } else if (r.shape == "box") {
        batch.Add(CubeMesh(), local, look);
        // Passes the bare object transform, because AddBuilding applies the renderer's size and
        // offset itself.
        if (r.windows) AddBuilding(r, o.LocalToWorld(), f);
    } else if (r.shape == "sphere") {
        batch.Add(SphereMesh(), local, look);
    } else if (r.shape == "cylinder") {
        batch.Add(CylinderMesh(), local, look);
    } else if (r.shape == "capsule") {
        float radius = std::min(r.size.x, r.size.z) * 0.5f;
        // A size of 1 by 2 by 1 gives a radius of 0.5 and a body of length 1, with sphere centres
        // at -0.5 and 0.5. If the height is less than the width, the body shrinks to 0 and both
        // spheres share one centre.
        float body = std::max(0.0f, r.size.y - 2 * radius);
        Mat4 w = o.LocalToWorld();
        batch.Add(CylinderMesh(), w * Mat4::TRS(r.offset, {}, {r.size.x, body, r.size.z}), look);
        for (float s : {-1.0f, 1.0f})
            batch.Add(SphereMesh(),
                      w * Mat4::TRS(r.offset + Vec3{0, s * body / 2, 0}, {},
                                    {r.size.x, 2 * radius, r.size.z}),
                      look);
    } else if (r.shape == "quad") {
        batch.Add(DiscMesh(), local, look);  // a flat card; quads are rare enough to share the disc
    } else {
        batch.Add(CubeMesh(), local, look);
    }
}

void SceneRenderer::AddStreet(const Renderer& r, const Mat4& box) {
    // The levels' street runs along z through x = 0, 7 units wide, with pavements beside it. It
    // runs on past the level's ground, so no sky shows beneath the city. Flat pieces of plain
    // colour, a hair above each other: cheaper for a software rasteriser than a patterned shader.
    // The ground's materials give the road and the pavements (the level's street); the joints
    // and the kerb are the pavement's, darker and lighter.
    const float half = 3.5f, kerb = 0.25f;
    Vec3 top = box.MultiplyPoint({0, 0.5f, 0});
    // Two opposite corners of the top face. The min and max below keep z0 under z1 even if the box
    // is turned around.
    Vec3 lo = box.MultiplyPoint({-0.5f, 0.5f, -0.5f}), hi = box.MultiplyPoint({0.5f, 0.5f, 0.5f});
    float y = top.y, z0 = std::min(lo.z, hi.z) - 300, z1 = std::max(lo.z, hi.z) + 300;
    const Vec3 up = Vec3::Up();
    Color asphalt = r.materials.front().color;
    Color pavement = r.materials.size() > 1 ? r.materials[1].color : Color{0.66f, 0.64f, 0.6f, 1};
    Color joint = Mul(pavement, 0.83f), kerbStone = Mix(pavement, {1, 1, 1, 1}, 0.3f);
    Color paint{0.95f, 0.9f, 0.7f, 1}, edge{0.82f, 0.82f, 0.82f, 1};
    // `lift` sets the layer: 0.008 for painted lines, 0.004 for joints, kerb and asphalt, with the
    // pavement below them all. Asphalt and kerb share a height because they only touch, at 3.5.
    // Callers order x0 and x1 by min and max, so the edges point the same way on both sides of the
    // street.
    auto strip = [&](float x0, float x1, float za, float zb, float lift, Color c) {
        ground_.AddQuad({x0, y + lift, za}, {x1 - x0, 0, 0}, {0, 0, zb - za}, up, {c});
    };
    // The top layer first: what it covers is then never shaded again.
    for (float z = std::floor((lo.z - 30) / 3) * 3; z < hi.z + 60; z += 3)
        strip(-0.09f, 0.09f, z, z + 1.5f, 0.008f, paint);
    for (float side : {-1.0f, 1.0f}) {
        float la = side * (half - 0.35f), lb = side * (half - 0.25f);
        strip(std::min(la, lb), std::max(la, lb), z0, z1, 0.008f, edge);
        // Paving joints near the level; far off they would only shimmer.
        for (float x = half + kerb + 1; x < 24; x += 1)
            strip(side * x - 0.03f, side * x + 0.03f, lo.z - 30, hi.z + 60, 0.004f, joint);
        // Starts on a whole number so the joints sit at whole units of z, wherever the ground
        // begins.
        for (float z = std::floor(lo.z - 30); z < hi.z + 60; z += 1) {
            float xa = side * (half + kerb), xb = side * 24;
            strip(std::min(xa, xb), std::max(xa, xb), z - 0.03f, z + 0.03f, 0.004f, joint);
        }
        float a = side * half, b = side * (half + kerb);
        strip(std::min(a, b), std::max(a, b), z0, z1, 0.004f, kerbStone);
    }
    strip(-half, half, z0, z1, 0.004f, asphalt);
    // One wide quad under everything, road included. Drawn last, it shows only where no other
    // strip has covered it.
    ground_.AddQuad({-300, y - 0.03f, z0}, {600, 0, 0}, {0, 0, z1 - z0}, up, {pavement});
}

void SceneRenderer::AddBuilding(const Renderer& r, const Mat4& world, Frame& f) {
    const GameObject& o = *r.gameObject();
    Color base = r.materials.front().color;
    Vec3 s = r.size, c = r.offset;
    // A roof slab and a parapet give the box a top that reads from above.
    solid_.Add(
        CubeMesh(),
        world * Mat4::TRS(c + Vec3{0, s.y / 2 + 0.06f, 0}, {}, {s.x - 0.35f, 0.12f, s.z - 0.35f}),
        {Mul(base, 0.62f)});
    float growth = FireGrowth(o);
    Vec3 wp = o.position();
    // The street is along z through x = 0: the door faces it.
    int streetSide = wp.x > 0 ? -1 : 1;
    // The difference of two transformed points drops the translation, and normalising drops the
    // scale, so only the turn of the building is left.
    auto worldNormal = [&](Vec3 local, Vec3 n) {
        return (world.MultiplyPoint(local + n) - world.MultiplyPoint(local)).Normalized();
    };
    for (int face = 0; face < 4; ++face) {
        // Walls: 0 = -z, 1 = +z, 2 = -x, 3 = +x, in the building's own frame.
        Vec3 n = face == 0   ? Vec3{0, 0, -1}
                 : face == 1 ? Vec3{0, 0, 1}
                 : face == 2 ? Vec3{-1, 0, 0}
                             : Vec3{1, 0, 0};
        float along = face < 2 ? s.x : s.z;
        // The extra 0.015 puts windows and doors just in front of the wall; at the same depth they
        // would flicker against it.
        float depth = (face < 2 ? s.z : s.x) / 2 + 0.015f;
        Vec3 right = face < 2 ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
        // A wall 4 wide gets int(3.4 / 1.05) = 3 columns, one 5 high gets int(3.8 / 1.2) = 3 rows.
        // Even a tiny wall gets one of each.
        int cols = std::max(1, int((along - 0.6f) / 1.05f));
        int rows = std::max(1, int((s.y - 1.2f) / 1.2f));
        float ww = 0.5f, wh = 0.62f;
        float gap = along / float(cols);
        bool doorWall = (face == 3 && streetSide > 0) || (face == 2 && streetSide < 0);
        for (int row = 0; row < rows; ++row)
            for (int col = 0; col < cols; ++col) {
                // The door takes the whole cell of the ground row; with 3 columns that is the
                // middle one, with 4 the third. The door's x below is worked out with the same
                // formula, so it lands in the gap left here.
                if (doorWall && row == 0 && col == cols / 2) continue;  // the door goes here
                // The middle of the column's cell: for 3 columns on a wall 4 wide these are -1.33,
                // 0 and 1.33.
                float x = -along / 2 + gap * (float(col) + 0.5f);
                float y = c.y - s.y / 2 + 1.0f + float(row) * 1.2f;
                // Built from place, wall, row and column, without the time, so a window keeps its
                // value from frame to frame as long as the house stays put. Below 0.55 it is lit.
                float h = Hash(wp.x + float(face), wp.z + float(row), float(col));
                Color lit =
                    h < 0.55f ? Color{1.0f, 0.88f, 0.55f, 1} : Color{0.28f, 0.34f, 0.45f, 1};
                float emissive = h < 0.55f ? 0.85f : 0.15f;
                if (growth > 0.05f) {
                    // Windows of a burning house glow and flicker with the fire inside.
                    float flick = 0.5f + 0.5f * float(std::sin(f.time * 11 + h * 40));
                    // The window's own h shifts the wave, so the windows do not flicker in step.
                    lit = Mix(Color{1.0f, 0.55f, 0.12f, 1}, Color{1.0f, 0.8f, 0.3f, 1}, flick);
                    emissive = 1;
                }
                Vec3 centre = Vec3{c.x, y, c.z} + n * depth + right * x;
                // Three corners are transformed and subtracted to get the edges, so the window
                // follows the turn and scale of the building.
                Vec3 o0 = world.MultiplyPoint(centre - right * (ww / 2) - Vec3{0, wh / 2, 0});
                Vec3 rx = world.MultiplyPoint(centre + right * (ww / 2) - Vec3{0, wh / 2, 0}) - o0;
                Vec3 uy = world.MultiplyPoint(centre - right * (ww / 2) + Vec3{0, wh / 2, 0}) - o0;
                solid_.AddQuad(o0, rx, uy, worldNormal(centre, n), {lit, emissive});
            }
        if (doorWall) {
            float x = -along / 2 + gap * (float(cols / 2) + 0.5f);
            // The door is 1.1 high, so a centre 0.55 above the base lets it stand on the ground
            // line.
            Vec3 centre = Vec3{c.x, c.y - s.y / 2 + 0.55f, c.z} + n * depth + right * x;
            Vec3 o0 = world.MultiplyPoint(centre - right * 0.35f - Vec3{0, 0.55f, 0});
            Vec3 rx = world.MultiplyPoint(centre + right * 0.35f - Vec3{0, 0.55f, 0}) - o0;
            Vec3 uy = world.MultiplyPoint(centre - right * 0.35f + Vec3{0, 0.55f, 0}) - o0;
            solid_.AddQuad(o0, rx, uy, worldNormal(centre, n), {Color{0.32f, 0.2f, 0.13f, 1}, 0});
        }
    }
}

void SceneRenderer::AddFlame(const Renderer& r, Frame& f) {
    const GameObject& o = *r.gameObject();
    // Only the position and the x scale of the object are used, not its rotation, so a flame
    // stands upright on a tilted parent.
    float s = std::fabs(o.lossyScale().x);
    if (s < 0.01f) return;
    Color colour = r.materials.front().color;
    Vec3 p = o.position();
    // Shifts the waves by the object's id, so neighbouring flames flicker out of step.
    float phase = float(o.InstanceId() % 97);
    float flick = 1 + 0.16f * float(std::sin(f.time * 13 + phase)) +
                  0.08f * float(std::sin(f.time * 29 + phase * 2));
    // The two waves together move the height between 0.76 and 1.24 times its mean.
    float h = 1.4f * s * r.size.y * flick, w = 0.95f * s * r.size.x;
    // A yellow heart inside an orange flame, and smoke rising from it.
    solid_.Add(ConeMesh(), Mat4::TRS(p + Vec3{0, h * 0.3f, 0}, {}, {w * 0.5f, h * 0.6f, w * 0.5f}),
               {Color{1.0f, 0.82f, 0.25f, 1}, 1});
    // The cone is centred on the origin, so lifting it by half its height puts its base at p. The
    // heart is 0.6 h high and lifted 0.3 h, which gives it the same base.
    blend_.Add(ConeMesh(), Mat4::TRS(p + Vec3{0, h * 0.5f, 0}, {}, {w, h, w}),
               {WithAlpha(colour, 0.8f), 1});
    for (int k = 0; k < 3; ++k) {
        // Three puffs a third of a cycle apart; one climb takes 1 / 0.3, about 3.3 seconds, and
        // then starts again.
        float t = float(std::fmod(f.time * 0.3 + k / 3.0 + phase * 0.013, 1.0));
        Vec3 at = p + Vec3{0.5f * s * t * float(std::sin(phase + k)), h * 0.8f + 3.2f * s * t,
                           0.3f * s * t};
        // Alpha is 0 at both ends of the climb, so the jump from top to bottom cannot be seen. It
        // rises over the first sixth and then thins out.
        blend_.AddBillboard(at, f.cameraRight, f.cameraUp, (0.6f + 1.1f * t) * s,
                            {Color{0.22f, 0.2f, 0.2f, 0.42f * (1 - t) * std::min(1.0f, t * 6)},
                             0.6f, Pattern::Disc});
    }
}

void SceneRenderer::AddFigure(const Renderer& r, Frame& f) {
    const GameObject& o = *r.gameObject();
    const Animator* anim = o.GetComponent<Animator>();
    // The state's name picks the pose and the normalised time moves it. Without an animator the
    // figure idles at time 0, which means it stands still.
    std::string_view state = anim ? std::string_view(anim->currentState()) : "Idle";
    float t = anim ? anim->normalizedTime() : 0;
    float cycle = t * 2 * kPi;
    Color body = r.materials.front().color;
    const float flash = FlashOf(o, f.time);
    float k = r.size.y / 1.8f;  // the figure is drawn 1.8 units tall, then scaled to its size

    // Swings, lean and raise are angles in radians, turned into degrees where they are used.
    // `lift` is in world units, while headDrop is scaled with the figure.
    float legSwing = 0, armSwing = 0, lean = 0, lift = 0, armRaise = 0, headDrop = 0;
    bool torch = false, lying = false;
    if (state == "Walk") {
        legSwing = 0.5f * std::sin(cycle);
        // The opposite sign sends each arm against the leg on its own side, as in a natural walk.
        armSwing = -0.45f * std::sin(cycle);
    } else if (state == "Run") {
        legSwing = 0.9f * std::sin(cycle * 1.5f);
        armSwing = -0.9f * std::sin(cycle * 1.5f);
        lean = 0.2f;
    } else if (state == "RunAway") {
        // Panic: arms up, legs going.
        legSwing = 0.9f * std::sin(cycle * 1.6f);
        armRaise = 2.6f;
        lean = 0.12f;
    } else if (state == "TakeDamage") {
        lean = -0.35f;
        armRaise = 0.9f;
        body = Mix(body, Color{0.75f, 0.9f, 1.0f, 1}, 0.55f);  // soaked
    } else if (state == "Fire") {
        lean = 0.25f;
        armRaise = 1.4f;
        torch = true;
    } else if (state == "Win") {
        lift = 0.3f * std::fabs(std::sin(cycle * 1.2f));
        armRaise = 2.7f + 0.2f * std::sin(cycle * 2.4f);
    } else if (state == "Lose") {
        lean = 0.45f;
        headDrop = 0.1f;
        body = Mix(body, Color{0.5f, 0.5f, 0.5f, 1}, 0.35f);
    } else if (state == "Fall") {
        lying = true;
    } else {  // Idle: breathing
        lift = 0.02f * std::sin(cycle);
    }
    // A hit lights the figure up white for a moment, over whatever its pose does.
    const Color flashWhite{1, 0.97f, 0.9f, 1};
    if (flash > 0) body = Mix(body, flashWhite, 0.85f * flash);

    Vec3 pos = o.position();
    Vec3 fwd = o.forward();
    // Leaves out the height of the forward vector, so a figure that looks up or down still stands
    // straight. Forward along +x gives 90 degrees.
    float yaw = std::atan2(fwd.x, fwd.z) * kRad2Deg;
    Quat root = Quat::AngleAxis(yaw, Vec3::Up());
    // A quarter turn lays the figure flat; the 0.25 below then raises it so that its thickness
    // does not sink into the ground.
    if (lying) root = root * Quat::AngleAxis(-90, Vec3::Right());
    Mat4 base = Mat4::TRS(pos + Vec3{0, lying ? 0.25f : lift, 0}, root, {k, k, k});
    // This frame turns about the hips, 0.85 up. Torso, arms and head hang from it and lean
    // together, while the legs use `base` and stay under the body.
    Mat4 torsoFrame =
        base * Mat4::TRS({0, 0.85f, 0}, Quat::AngleAxis(lean * kRad2Deg, Vec3::Right()), {1, 1, 1});

    // A soft shadow keeps the figure on the ground.
    if (!lying)
        blend_.Add(DiscMesh(), Mat4::TRS({pos.x, 0.02f, pos.z}, {}, {0.9f * k, 1, 0.9f * k}),
                   {Color{0, 0, 0, 0.28f}});

    Color legs = Mul(body, 0.55f);
    Color skin = Mix(Color{0.96f, 0.8f, 0.66f, 1}, flashWhite, 0.85f * flash);
    for (int side = -1; side <= 1; side += 2) {
        float swing = legSwing * float(side);
        // The frame sits at the joint and the box is moved down by half its length inside it, so
        // the leg swings from the hip and not around its own middle. The arms do the same at the
        // shoulder.
        Mat4 hip = base * Mat4::TRS({0.12f * float(side), 0.85f, 0},
                                    Quat::AngleAxis(swing * kRad2Deg, Vec3::Right()), {1, 1, 1});
        solid_.Add(CubeMesh(), hip * Mat4::TRS({0, -0.42f, 0}, {}, {0.19f, 0.84f, 0.22f}), {legs});
    }
    solid_.Add(CubeMesh(), torsoFrame * Mat4::TRS({0, 0.36f, 0}, {}, {0.5f, 0.72f, 0.3f}), {body});
    for (int side = -1; side <= 1; side += 2) {
        // The swing has opposite signs for the two arms, the raise has the same sign for both.
        float swing = armSwing * float(side) - armRaise;
        // Only arms thrown up high, in RunAway and Win, spread apart into a V.
        float spread = armRaise > 2 ? 0.35f * float(side) : 0;
        Quat q = Quat::AngleAxis(spread * kRad2Deg, Vec3::Forward()) *
                 Quat::AngleAxis(swing * kRad2Deg, Vec3::Right());
        // The arm with the lighter ignores the pose and is held out at about 86 degrees; the other
        // one keeps its raise.
        if (torch && side > 0) q = Quat::AngleAxis(-1.5f * kRad2Deg, Vec3::Right());
        Mat4 shoulder = torsoFrame * Mat4::TRS({0.33f * float(side), 0.66f, 0}, q, {1, 1, 1});
        solid_.Add(CubeMesh(), shoulder * Mat4::TRS({0, -0.3f, 0}, {}, {0.14f, 0.62f, 0.16f}),
                   {Mul(body, 0.85f)});
        solid_.Add(CubeMesh(), shoulder * Mat4::TRS({0, -0.64f, 0}, {}, {0.13f, 0.13f, 0.13f}),
                   {skin});
        if (torch && side > 0) {
            // The arsonist's lighter: a small flame at the hand.
            float flick = 1 + 0.25f * float(std::sin(f.time * 23));
            // The arm runs down its own -y axis, so the cone is turned over to point its tip away
            // from the hand.
            glow_.Add(ConeMesh(),
                      shoulder * Mat4::TRS({0, -0.85f, 0}, Quat::AngleAxis(180, Vec3::Right()),
                                           {0.2f * flick, 0.38f * flick, 0.2f * flick}),
                      {Color{1.0f, 0.6f, 0.15f, 0.9f}, 1});
        }
    }
    Mat4 head =
        torsoFrame * Mat4::TRS({0, 0.92f - headDrop, 0.04f + headDrop}, {}, {0.36f, 0.38f, 0.36f});
    solid_.Add(SphereMesh(), head, {skin});
    // Hair or a hood in the figure's colour, so its kind reads from above.
    solid_.Add(
        SphereMesh(),
        torsoFrame * Mat4::TRS({0, 1.0f - headDrop, -0.02f + headDrop}, {}, {0.38f, 0.24f, 0.38f}),
        {Mul(body, 0.7f)});
}

void SceneRenderer::AddPump(const Renderer& r, Frame& f) {
    (void)f;
    const GameObject& o = *r.gameObject();
    Color red = r.materials.front().color;
    Vec3 p = o.position();
    Vec3 fwd = o.forward();
    // Yaw only: the cart turns with the aim but stays level when the barrel tilts.
    float yaw = std::atan2(fwd.x, fwd.z) * kRad2Deg;
    Quat turn = Quat::AngleAxis(yaw, Vec3::Up());
    Vec3 s = r.size;
    // The cart stands on the ground; the turret and barrel follow the full aim.
    float groundY = 0;
    // The body reaches up to the pivot of the aim: at p.y = 1 it is 0.9 high and spans 0.15 to
    // 1.05. The lower limit keeps a visible cart under a low pump.
    float baseH = std::max(0.2f, p.y - groundY - 0.1f);
    blend_.Add(DiscMesh(), Mat4::TRS({p.x, 0.02f, p.z}, {}, {s.x * 1.6f, 1, s.z * 1.3f}),
               {Color{0, 0, 0, 0.3f}});
    Mat4 cart = Mat4::TRS({p.x, groundY + baseH / 2 + 0.15f, p.z}, turn, {1, 1, 1});
    solid_.Add(CubeMesh(), cart * Mat4::TRS({}, {}, {s.x, baseH, s.z}), {red});
    solid_.Add(
        CubeMesh(),
        cart * Mat4::TRS({0, baseH / 2 + 0.02f, -s.z * 0.2f}, {}, {s.x * 0.8f, 0.06f, s.z * 0.45f}),
        {Color{0.9f, 0.9f, 0.92f, 1}});
    Color tyre{0.12f, 0.12f, 0.13f, 1};
    // The cylinder's axis is y, so a quarter turn about the forward axis lays it across the cart
    // as a wheel. The wheels are centred on the lower edge of the body.
    for (int sx = -1; sx <= 1; sx += 2)
        for (int sz = -1; sz <= 1; sz += 2)
            solid_.Add(
                CylinderMesh(),
                cart *
                    Mat4::TRS({float(sx) * (s.x / 2 + 0.04f), -baseH / 2, float(sz) * s.z * 0.32f},
                              Quat::AngleAxis(90, Vec3::Forward()), {0.36f, 0.12f, 0.36f}),
                {tyre});
    Mat4 aim = o.LocalToWorld();
    solid_.Add(SphereMesh(), aim * Mat4::TRS({0, 0.1f, 0}, {}, {0.55f, 0.45f, 0.55f}),
               {Mul(red, 0.8f)});
    // A quarter turn about x lays the cylinder along z. At 0.9 long and centred at 0.45, it runs
    // from the pivot to 0.9, where the nozzle below is centred.
    solid_.Add(
        CylinderMesh(),
        aim * Mat4::TRS({0, 0.3f, 0.45f}, Quat::AngleAxis(90, Vec3::Right()), {0.2f, 0.9f, 0.2f}),
        {Color{0.78f, 0.78f, 0.8f, 1}});
    solid_.Add(
        CylinderMesh(),
        aim * Mat4::TRS({0, 0.3f, 0.9f}, Quat::AngleAxis(90, Vec3::Right()), {0.26f, 0.12f, 0.26f}),
        {Color{0.95f, 0.75f, 0.2f, 1}});
}

void SceneRenderer::AddParticles(const ParticleSystem& ps, Frame& f) {
    const auto& parts = ps.particles();
    if (parts.empty()) return;
    const GameObject& o = *ps.gameObject();
    if (ExpressionNamed(o.name)) return;  // faces are drawn over the picture
    const Renderer* r = o.GetComponent<Renderer>();
    // The same object's visible flame renderer decides the look, so these sprites go with the
    // cones from AddFlame.
    bool flame = r && r->enabled() && r->shape == "flame";
    Color c = ps.startColor;
    size_t index = 0;
    for (const Particle& p : parts) {
        // Every other flame sprite is enough over the cone; they cost the most pixels of all.
        if (flame && index++ % 2) continue;
        // A lifetime of 0 counts as fully aged, which avoids a division by zero; at t = 1 the
        // colours below have faded to nothing.
        float t = p.lifetime > 0 ? std::clamp(p.age / p.lifetime, 0.0f, 1.0f) : 1;
        if (flame) {
            Color hot{1.0f, 0.85f, 0.3f, 0.95f}, warm = WithAlpha(c, 0.9f),
                                                 cool{0.6f, 0.1f, 0.04f, 0.0f};
            // Both halves meet at `warm` when t is 0.35, so the colour does not jump. From there
            // it cools to a dark red with alpha 0.
            Color col =
                t < 0.35f ? Mix(hot, warm, t / 0.35f) : Mix(warm, cool, (t - 0.35f) / 0.65f);
            blend_.AddBillboard(p.position, f.cameraRight, f.cameraUp, p.size * (1.1f + 0.7f * t),
                                {col, 1, Pattern::Disc});
            continue;
        }
        // Full strength up to 0.7 of the life, then a straight fade: 0.5 at t = 0.85.
        float fade = t > 0.7f ? (1 - t) / 0.3f : 1;
        Color col = WithAlpha(c, c.a * fade);
        if (ps.collision) {
            // A drop of the stream, stretched along its flight so the jet reads as one line.
            Vec3 v = p.velocity;
            float speed = v.Length();
            Vec3 toCam = (f.cameraPos - p.position).Normalized();
            // At right angles to both the flight and the line to the camera, so the streak turns
            // its broad side to the viewer.
            Vec3 across = Cross(v, toCam).Normalized();
            // A drop that hardly moves has no direction to stretch along, and one flying straight
            // at the camera has no sideways one. Both become round dots, and the division by speed
            // below is not reached with a speed near 0.
            if (speed < 1e-3f || across.LengthSq() < 1e-6f) {
                blend_.AddBillboard(p.position, f.cameraRight, f.cameraUp, p.size * 2,
                                    {col, 0.45f, Pattern::Disc});
                continue;
            }
            // The length is what the drop covers in 0.05 s: 0.5 at a speed of 10. Slow drops still
            // get twice their size.
            float len = std::max(p.size * 2, speed * 0.05f);
            blend_.AddStreak(p.position, v * (len / speed), across * (p.size * 2.2f),
                             {col, 0.45f, Pattern::Disc});
        } else {
            blend_.AddBillboard(p.position, f.cameraRight, f.cameraUp, p.size * 1.6f,
                                {col, 0.5f, Pattern::Disc});
        }
    }
}

}  // namespace hr::screen
