/*
 * Emits particles, steps them through the world and reports what they hit.
 * ParticleSimulation::Update drives it: it drops the previous frame's hits, brings collider shapes
 * up to date, steps the enabled emitters and only then calls collision handlers. Simulate moves
 * the live particles first and emits new ones afterwards, and both paths go through Advance.
 * Advance casts against targets_, which Simulate or Emit must have refilled just before, and
 * stores its findings in hits_ for the reports and for GetCollisionEvents.
 */
#include "platform/particles.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/float_math.hpp"
#include "platform/physics.hpp"

namespace hr {

namespace {
constexpr float kGravity = 9.81f;

// Handlers may add or destroy components, so the list is copied into Refs first and each one is
// looked up again right before its call.
void Deliver(GameObject& target, GameObject& other) {
    std::vector<Ref<Component>> cs;
    for (auto& c : target.components()) cs.emplace_back(c.get());
    for (auto& r : cs)
        if (Component* c = r.Get(); c && c->IsActiveAndEnabled()) c->OnParticleCollision(other);
}
}  // namespace

void ParticleSystem::Serialize(Archive& a) {
    a("playOnAwake", playOnAwake);
    a("looping", looping);
    a("duration", duration);
    a("emissionRate", emissionRate);
    a("burstCount", burstCount);
    a("startSpeed", startSpeed);
    a("startLifetime", startLifetime);
    a("startSize", startSize);
    a("coneAngle", coneAngle);
    a("gravityModifier", gravityModifier);
    a("maxParticles", maxParticles);
    a("startColor", startColor);
    a("texture", texture);
    a("collision", collision);
    // The mask travels as an int with its bits unchanged: all layers, 0xFFFFFFFF, is written as -1
    // and reads back the same.
    int mask = int(collidesWith);
    a("collidesWith", mask);
    collidesWith = unsigned(mask);
    a("bounce", bounce);
}

void ParticleSystem::Awake() {
    if (playOnAwake) Play();
}

void ParticleSystem::Play() {
    // Play during emission changes nothing, so it neither restarts the clock nor queues a second
    // burst.
    if (playing_) return;
    playing_ = true;
    playTime_ = 0;
    emitAccumulator_ = 0;
    pendingBurst_ = std::max(0, burstCount);
}

void ParticleSystem::Stop() {
    playing_ = false;
    pendingBurst_ = 0;
}

void ParticleSystem::Clear() {
    particles_.clear();
}

// Replaces the contents of out, leaving it empty with a result of 0 when the object was not hit.
// Events last until the next Update or until the emitter is disabled.
size_t ParticleSystem::GetCollisionEvents(const GameObject& other,
                                          std::vector<ParticleCollisionEvent>& out) const {
    out.clear();
    for (auto& h : hits_)
        if (h.object == &other) {
            out = h.events;
            break;
        }
    return out.size();
}

void ParticleSystem::OnEnable() {
    ParticleSimulation::Of(engine()).Add(this);
}

void ParticleSystem::OnDisable() {
    hits_.clear();
    // Looks the system up instead of calling Of, so disabling an emitter never installs one.
    if (auto s = engine().system<ParticleSimulation>()) s->Remove(this);
}

// Keeps one record per object, so many particles striking one wall add many events but lead to a
// single report.
void ParticleSystem::RecordHit(GameObject* object, const ParticleCollisionEvent& e) {
    for (auto& h : hits_)
        if (h.object == object) {
            h.events.push_back(e);
            return;
        }
    hits_.push_back({object, Ref<GameObject>(object), {e}});
}

bool ParticleSystem::Advance(Particle& p, float dt) {
    // Gravity changes the velocity before the move. Simulate predicts the same step for its
    // region, so both formulas must change together.
    p.velocity.y -= kGravity * gravityModifier * dt;
    Vec3 to = p.position + p.velocity * dt;
    if (collision) {
        RaycastHit hit;
        if (world_ && PhysicsWorld::CastSegmentAmong(targets_, p.position, to, hit)) {
            // The hit is recorded before the bounce is decided: a dying particle still reports,
            // and the event holds the velocity from before the impact.
            RecordHit(hit.gameObject(), {hit.point, hit.normal, p.velocity});
            if (bounce <= 0) return false;
            // Only the part along the normal is reversed and scaled. With velocity (3, -4, 0),
            // normal (0, 1, 0) and bounce 0.5, vn is (0, -4, 0) and the result is (3, 2, 0).
            Vec3 vn = hit.normal * Dot(p.velocity, hit.normal);
            p.velocity = (p.velocity - vn) - vn * bounce;
            p.position = hit.point + hit.normal * 1e-3f;  // off the surface, so it leaves it
            return true;
        }
    }
    p.position = to;
    return true;
}

void ParticleSystem::Emit(int count, float step) {
    GameObject* o = gameObject();
    // New particles leave the emitter in any direction of the cone: every collider counts.
    if (world_) world_->GatherCastTargets(collidesWith, o, nullptr, targets_);
    Vec3 origin = o->position();
    Quat rot = o->rotation();
    Vec3 sc = o->lossyScale();
    // Speed and size need one factor, so the axes are averaged without sign: a scale of (2, 1, -3)
    // gives 2.
    float scale = (std::fabs(sc.x) + std::fabs(sc.y) + std::fabs(sc.z)) / 3;
    // At 0 degrees cosMax is 1 and every particle flies straight ahead; at 180 it is -1 and the
    // cap is the whole sphere.
    float cosMax = Cos(std::clamp(coneAngle, 0.0f, 180.0f) * kDeg2Rad);
    Random& rng = engine().random();
    for (int i = 0; i < count && int(particles_.size()) < maxParticles; ++i) {
        // Uniform over the cone's cap around the forward axis.
        float cosT = 1 - rng.Value() * (1 - cosMax);
        float sinT = std::sqrt(std::max(0.0f, 1 - cosT * cosT));
        float phi = rng.Value() * 2 * kPi;
        Vec3 dir = rot * Vec3{sinT * Cos(phi), sinT * Sin(phi), cosT};
        Particle p;
        p.position = origin;
        p.velocity = dir * (startSpeed * scale);
        p.lifetime = startLifetime;
        p.size = startSize * scale;
        // Spread a frame's particles along its time, so a stream leaves no gaps.
        float own = count > 1 && step > 0 ? step * (1 - (float(i) + 0.5f) / float(count)) : step;
        // For 4 particles in a 0.1 s step the ages are 0.0875, 0.0625, 0.0375 and 0.0125, and each
        // particle is moved by its own age.
        p.age = own;
        if (p.age < p.lifetime && Advance(p, own)) particles_.push_back(p);
    }
}

void ParticleSystem::Simulate(float dt) {
    world_ = collision ? engine().system<PhysicsWorld>() : nullptr;
    if (world_ && !particles_.empty()) {
        // Only the colliders near this frame's steps: the box around them all, with a margin
        // far wider than any rounding, holds every step's own box.
        Bounds region{particles_[0].position, particles_[0].position};
        for (const Particle& p : particles_) {
            Vec3 v = p.velocity;
            v.y -= kGravity * gravityModifier * dt;
            region.Encapsulate(p.position);
            region.Encapsulate(p.position + v * dt);
        }
        const Vec3 margin{0.01f, 0.01f, 0.01f};
        region = {region.min - margin, region.max + margin};
        world_->GatherCastTargets(collidesWith, gameObject(), &region, targets_);
    }
    size_t w = 0;
    for (size_t i = 0; i < particles_.size(); ++i) {
        Particle p = particles_[i];
        p.age += dt;
        // Age is checked before the move, so a particle that expires in this step casts nothing
        // and reports no hit.
        if (p.age >= p.lifetime || !Advance(p, dt)) continue;
        // Survivors slide down over the dead ones in their old order; w never passes i, so nothing
        // unread is overwritten.
        particles_[w++] = p;
    }
    particles_.resize(w);

    if (!playing_) return;
    float active = dt;
    // A one-shot emitter stops partway through its last frame: with duration 1, playTime_ 0.95 and
    // dt 0.1, only 0.05 s emits.
    if (!looping) active = float(std::clamp(double(duration) - playTime_, 0.0, double(dt)));
    playTime_ += dt;
    if (pendingBurst_ > 0) {
        int burst = std::exchange(pendingBurst_, 0);
        // Single calls give each burst particle the full dt as its age, so they start together;
        // one call with the whole count would spread them along the frame.
        for (int i = 0; i < burst; ++i) Emit(1, dt);
    }
    // Fractions carry over between frames. At 10 per second and 0.016 s a frame adds 0.16, so the
    // first particle comes in the seventh frame and 0.12 remains.
    emitAccumulator_ += double(std::max(0.0f, emissionRate)) * active;
    int n = int(std::floor(emitAccumulator_));
    emitAccumulator_ -= n;
    if (n > 0) Emit(n, active);
    if (!looping && playTime_ >= duration) playing_ = false;
}

// ---- Simulation -----------------------------------------------------------------------------

ParticleSimulation& ParticleSimulation::Of(Engine& engine) {
    if (auto s = engine.system<ParticleSimulation>()) return *s;
    return engine.AddSystem(std::make_unique<ParticleSimulation>(engine));
}

void ParticleSimulation::Add(ParticleSystem* p) {
    if (std::find(emitters_.begin(), emitters_.end(), p) == emitters_.end()) emitters_.push_back(p);
}

void ParticleSimulation::Remove(ParticleSystem* p) {
    std::erase(emitters_, p);
}

void ParticleSimulation::Update(double dt) {
    // No handler runs before the reports, so the list holds still until then.
    for (ParticleSystem* e : emitters_) e->hits_.clear();
    if (dt > 0) {
        bool colliding = std::any_of(emitters_.begin(), emitters_.end(), [](ParticleSystem* e) {
            return e->collision && (e->playing_ || !e->particles_.empty());
        });
        // One sync serves all emitters, because their casts read the shapes the world keeps and do
        // not refresh them.
        if (colliding) PhysicsWorld::Of(engine_).SyncTransforms();
        for (ParticleSystem* e : emitters_)
            if (e->IsActiveAndEnabled()) e->Simulate(float(dt));
    }
    // Handlers can enable or disable emitters and so change emitters_, which is why the reports
    // walk a separate list.
    std::vector<Ref<ParticleSystem>> reporting;
    for (ParticleSystem* e : emitters_)
        if (!e->hits_.empty()) reporting.emplace_back(e);
    // One report per hit object per emitter; handlers may change anything, so each is re-checked.
    for (auto& e : reporting) {
        if (!e) continue;
        // Copied out because a handler that disables the emitter clears hits_ in the middle of the
        // loop.
        std::vector<Ref<GameObject>> hitObjects;
        for (auto& h : e->hits_) hitObjects.push_back(h.ref);
        for (auto& h : hitObjects) {
            if (!e || !h) continue;
            Deliver(*e->gameObject(), *h);
            if (!e || !h) continue;
            Deliver(*h, *e->gameObject());
        }
    }
}

}  // namespace hr
