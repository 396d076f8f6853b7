#include "app/bot.hpp"

#include <algorithm>
#include <cmath>

#include "app/session.hpp"
#include "backend/backend_game_controller.hpp"
#include "firefighting/building.hpp"
#include "firefighting/player_input.hpp"
#include "platform/physics.hpp"
#include "platform/platform.hpp"
#include "platform/test_mode_ads.hpp"
#include "units/bad_unit_mover.hpp"

namespace hr {

namespace {
constexpr int kPointer = 0;
constexpr float kMaxStep = 45;  // finger pixels a frame: quick, but a finger's speed

GameObject* AimTarget(Engine& e) {
    return e.Find("Aim Target");
}
// True when the stream from `from` (the nozzle) would meet `target` first, not a nearer building
// or a passer-by; `targets` are what it can meet on the way.
bool ClearShot(const std::vector<PhysicsWorld::CastTarget>& targets, Vec3 from, Vec3 to,
               const GameObject* target) {
    RaycastHit hit;
    return PhysicsWorld::CastSegmentAmong(targets, from, to, hit) && hit.gameObject() == target;
}

// A point on the aiming surface over the building with a clear shot (the nearest such point to
// its middle); none when every line is blocked.
std::optional<Vec3> VisiblePointOf(Engine& e, Building& b, float height) {
    Vec3 centre = b.gameObject()->position() + Vec3{0, height, 0};
    BoxCollider* box = nullptr;
    for (BoxCollider* c : b.gameObject()->GetComponents<BoxCollider>())
        if (!c->isTrigger) box = c;
    if (!box) return centre;
    Bounds bounds = box->bounds();
    GameObject* nozzle = e.Find("Pump/Nozzle");
    Vec3 from = nozzle ? nozzle->position() : Vec3{};
    // What the shots over this building can meet, gathered once for the whole grid: the box
    // around the nozzle and the grid, with a margin wider than any rounding. The caller synced
    // the world's shapes once for this decision.
    std::vector<PhysicsWorld::CastTarget> targets;
    if (nozzle) {
        Bounds region{from, from};
        region.Encapsulate({bounds.min.x, height, bounds.min.z});
        region.Encapsulate({bounds.max.x, height, bounds.max.z});
        const Vec3 margin{0.01f, 0.01f, 0.01f};
        region = {region.min - margin, region.max + margin};
        uint32_t mask = Layers::GetMask("Buildings") | Layers::GetMask("Units");
        PhysicsWorld::Of(e).GatherCastTargets(mask, nullptr, &region, targets);
    }
    std::optional<Vec3> best;
    float bestDistance = 0;
    constexpr int kGrid = 6;
    for (int i = 0; i <= kGrid; ++i)
        for (int j = 0; j <= kGrid; ++j) {
            Vec3 p{Lerp(bounds.min.x, bounds.max.x, (i + 0.5f) / (kGrid + 1)), height,
                   Lerp(bounds.min.z, bounds.max.z, (j + 0.5f) / (kGrid + 1))};
            if (nozzle && !ClearShot(targets, from, p, b.gameObject())) continue;
            float d = Distance(p, centre);
            if (!best || d < bestDistance) best = p, bestDistance = d;
        }
    return best;
}

// The fire that has burnt the most below its start.
Building* WorstFire(Engine& e) {
    Building* worst = nullptr;
    for (Building* b : e.FindObjectsOfType<Building>())
        if (b->IsFired() &&
            (!worst || b->health() - b->StartHealth() < worst->health() - worst->StartHealth()))
            worst = b;
    return worst;
}

// A fire far enough gone to come before the arsonists.
bool Urgent(const Building& b) {
    return b.health() < -b.StartHealth() / 4;
}

constexpr int kNameRetryFrames = 30;
constexpr int kReadingFrames = 90;

// Another name for every try, the same ones in every run.
std::string BotName(int attempt) {
    return attempt == 0 ? "Bot Hoser" : "Bot Hoser " + std::to_string(attempt + 1);
}

}  // namespace

float AimHeight(Engine& e) {
    GameObject* plane = e.Find("Aim Plane");
    return plane ? plane->position().y : 0;
}

std::optional<Vec3> NearestFireAim(Engine& e) {
    PhysicsWorld::Of(e).SyncTransforms();
    GameObject* pump = e.Find("Pump");
    Vec3 from = pump ? pump->position() : Vec3{};
    std::optional<Vec3> best;
    float bestDistance = 0;
    for (Building* b : e.FindObjectsOfType<Building>()) {
        if (!b->IsFired()) continue;
        float d = Distance(b->gameObject()->position(), from);
        if (best && d >= bestDistance) continue;
        if (auto p = VisiblePointOf(e, *b, AimHeight(e))) best = p, bestDistance = d;
    }
    return best;
}

std::optional<Vec3> UrgentFireAim(Engine& e) {
    PhysicsWorld::Of(e).SyncTransforms();
    Building* worst = WorstFire(e);
    if (!worst || !Urgent(*worst)) return std::nullopt;
    return VisiblePointOf(e, *worst, AimHeight(e));
}

BadUnitMover* NearestArsonist(Engine& e) {
    GameObject* pump = e.Find("Pump");
    Vec3 from = pump ? pump->position() : Vec3{};
    BadUnitMover* nearest = nullptr;
    for (BadUnitMover* u : e.FindObjectsOfType<BadUnitMover>())
        if (u->isAlive() && (!nearest || Distance(u->gameObject()->position(), from) <
                                             Distance(nearest->gameObject()->position(), from)))
            nearest = u;
    return nearest;
}

std::optional<Vec3> NearestArsonistAim(Engine& e) {
    BadUnitMover* u = NearestArsonist(e);
    if (!u) return std::nullopt;
    return u->gameObject()->position() + Vec3{0, AimHeight(e), 0};
}

std::optional<Vec2> AimDrag(Engine& e, Vec3 goal) {
    GameObject* target = AimTarget(e);
    Camera* cam = Camera::main();
    if (!target || !cam) return std::nullopt;
    Vec3 want = cam->WorldToScreenPoint(goal);
    Vec3 have = cam->WorldToScreenPoint(target->position());
    float scaleX = 1, scaleY = 1;
    if (auto* mover = target->GetComponent<TargetMover>()) {
        scaleX = mover->_scalingX != 0 ? mover->_scalingX : 1;
        scaleY = mover->_scalingY != 0 ? mover->_scalingY : 1;
    }
    return Vec2{(want.x - have.x) / scaleX, (want.y - have.y) / scaleY};
}

void BotDriver::Press(Engine& e, Vec2 at) {
    finger_ = at;
    e.input().PointerDown(kPointer, at);
    down_ = true;
}

void BotDriver::Release(Engine& e) {
    if (!down_) return;
    e.input().PointerUp(kPointer, finger_);
    down_ = false;
}

bool BotDriver::TapButton(Engine& e, const char* name) {
    auto c = FindButtonCentre(e, name);
    if (!c) return false;
    Release(e);
    e.input().PointerDown(kPointer + 1, *c);
    e.input().PointerUp(kPointer + 1, *c);
    cooldown_ = 10;
    return true;
}

std::optional<Vec3> BotDriver::ChooseGoal(Engine& e) {
    PhysicsWorld::Of(e).SyncTransforms();
    float height = AimHeight(e);
    // Stay on the fire being fought until it is out: switching back and forth while the water
    // is still in the air puts out nothing.
    if (Building* b = fighting_.Get(); b && b->IsFired())
        if (auto p = VisiblePointOf(e, *b, height)) return p;
    fighting_.Reset();
    // The worst fire first when it is far gone; otherwise the arsonists, who light new ones.
    Building* worst = WorstFire(e);
    BadUnitMover* nearest = NearestArsonist(e);
    bool fireUrgent = worst && Urgent(*worst);
    // Goals on the aiming surface, straight above the ground point: the stream flies level there.
    auto unitGoal = [&] { return NearestArsonistAim(e); };
    if (nearest && !fireUrgent) return unitGoal();
    if (worst)
        if (auto p = VisiblePointOf(e, *worst, height)) {
            fighting_ = worst;
            return p;
        }
    // The worst fire is blocked for now: another burning building, else the arsonist.
    for (Building* b : e.FindObjectsOfType<Building>())
        if (b != worst && b->IsFired())
            if (auto p = VisiblePointOf(e, *b, height)) {
                fighting_ = b;
                return p;
            }
    return unitGoal();
}

// The name form: a name typed and confirmed, and another one if it is still open a while later
// (the backend refused it). Panels that open over the game are closed.
bool BotDriver::AnswerAccountPanels(Engine& e) {
    if (IsObjectActive(e, "User Name Panel")) {
        if (nameWait_ > 0) {
            --nameWait_;
        } else if (BackendGameController* backend = BackendGameController::Instance.Get()) {
            if (InputField* field = backend->UserNameField.Get()) {
                field->SetText(BotName(nameAttempts_));
                if (TapButton(e, "Confirm")) {
                    ++nameAttempts_;
                    nameWait_ = kNameRetryFrames;
                    return true;
                }
            }
        }
    }
    return TapButton(e, "Close") || TapButton(e, "OK");
}

void BotDriver::BeforeFrame(Engine& e) {
    if (cooldown_ > 0) {
        --cooldown_;
        return;
    }
    // An advert takes the screen: nothing beneath it can be pressed until it has gone.
    if (auto* ads = dynamic_cast<TestModeAdNetwork*>(e.system<AdNetwork>()); ads && ads->showing())
        return;
    if (AnswerAccountPanels(e)) return;
    if (sceneLoads_ != e.sceneLoadCount() || !inputArea_) {
        sceneLoads_ = e.sceneLoadCount();
        inputArea_.Reset(e.Find("UI/Gameplay/Input Area"));
    }
    // Controls only matter while play is not on: the menu, or a level's end.
    if (!inputArea_ || !inputArea_->activeInHierarchy()) {
        if (TapButton(e, "Play")) return;
        // A player reads the result card before moving on.
        if (FindButtonCentre(e, "Next") || FindButtonCentre(e, "Restart")) {
            if (++reading_ < kReadingFrames) return;
            reading_ = 0;
            if (TapButton(e, "Next") || TapButton(e, "Restart")) return;
        }
        Release(e);
        return;
    }
    Vec2 centre{e.screenWidth() / 2.0f, e.screenHeight() / 2.0f};
    // A person re-decides a few times a second, not every frame.
    if (decideIn_-- <= 0) {
        goal_ = ChooseGoal(e);
        decideIn_ = 5;
    }
    std::optional<Vec2> drag = goal_ ? AimDrag(e, *goal_) : std::nullopt;
    if (!drag) {
        // Nothing to fight: a first touch still closes the start window.
        if (IsObjectActive(e, "Start Window") && !down_)
            Press(e, centre);
        else
            Release(e);
        return;
    }
    if (!down_) {
        Press(e, centre);
        return;
    }
    Vec2 move = *drag;
    float len = move.Length();
    if (len > kMaxStep) move = move * (kMaxStep / len);
    Vec2 next = finger_ + move;
    // A finger at the screen's edge lifts and comes down again in the middle; the aim stays put.
    if (next.x < 2 || next.y < 2 || next.x > e.screenWidth() - 2 || next.y > e.screenHeight() - 2) {
        Release(e);
        Press(e, centre);
        return;
    }
    finger_ = next;
    e.input().PointerMove(kPointer, finger_);
}

}  // namespace hr
