#include "app/bot.hpp"

#include <algorithm>
#include <cmath>

#include "app/session.hpp"
#include "firefighting/building.hpp"
#include "firefighting/player_input.hpp"
#include "platform/platform.hpp"
#include "units/bad_unit_mover.hpp"

namespace hr {

namespace {
constexpr int kPointer = 0;
constexpr float kMaxStep = 45;  // finger pixels a frame: quick, but a finger's speed

GameObject* AimTarget(Engine& e) { return e.Find("Aim Target"); }
}  // namespace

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

std::optional<Vec3> BotDriver::ChooseGoal(Engine& e) const {
    // The worst fire first when it is far gone; otherwise the arsonists, who light new ones.
    Building* worst = nullptr;
    for (Building* b : e.FindObjectsOfType<Building>())
        if (b->IsFired() && (!worst || b->health() - b->StartHealth() < worst->health() - worst->StartHealth()))
            worst = b;
    BadUnitMover* nearest = nullptr;
    GameObject* pump = e.Find("Pump");
    Vec3 from = pump ? pump->position() : Vec3{};
    for (BadUnitMover* u : e.FindObjectsOfType<BadUnitMover>())
        if (u->isAlive() && (!nearest || Distance(u->gameObject()->position(), from) <
                                             Distance(nearest->gameObject()->position(), from)))
            nearest = u;
    bool fireUrgent = worst && worst->health() < -worst->StartHealth() / 4;
    if (nearest && !fireUrgent) {
        Vec3 p = nearest->gameObject()->position();
        Vec3 dir = (p - from);
        dir.y = 0;
        return p + dir.Normalized() * 0.6f;  // just past its feet: the stream crosses its body
    }
    if (worst) {
        Vec3 p = worst->gameObject()->position();
        Vec3 dir = (p - from);
        dir.y = 0;
        return p + dir.Normalized() * 2.5f;  // past the centre: the stream meets the wall higher up
    }
    if (nearest) return nearest->gameObject()->position();
    return std::nullopt;
}

void BotDriver::BeforeFrame(Engine& e) {
    if (cooldown_ > 0) {
        --cooldown_;
        return;
    }
    if (TapButton(e, "Play") || TapButton(e, "Next") || TapButton(e, "Restart")) return;
    if (!IsObjectActive(e, "Input Area")) {
        Release(e);
        return;
    }
    Vec2 centre{e.screenWidth() / 2.0f, e.screenHeight() / 2.0f};
    std::optional<Vec3> goal = ChooseGoal(e);
    GameObject* target = AimTarget(e);
    Camera* cam = Camera::main();
    if (!goal || !target || !cam) {
        // Nothing to fight: a first touch still closes the start window.
        if (IsObjectActive(e, "Start Window") && !down_) Press(e, centre);
        else Release(e);
        return;
    }
    if (!down_) {
        Press(e, centre);
        return;
    }
    Vec3 want = cam->WorldToScreenPoint(*goal);
    Vec3 have = cam->WorldToScreenPoint(target->position());
    float scaleX = 1, scaleY = 1;
    if (auto* mover = target->GetComponent<TargetMover>()) {
        scaleX = mover->_scalingX != 0 ? mover->_scalingX : 1;
        scaleY = mover->_scalingY != 0 ? mover->_scalingY : 1;
    }
    Vec2 move{(want.x - have.x) / scaleX, (want.y - have.y) / scaleY};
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
