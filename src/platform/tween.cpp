/*
 * Moves scale, local position or material alpha from a start value to a goal as game time passes.
 * The public starters go through Add, which stores the tween and returns a reference for setting
 * delay, ease and completion. Update then advances the unfinished ones, writes eased values
 * through Apply and erases those that are done. Each tween has its own allocation, so the
 * reference survives growth of the list but not the Update that erases it.
 */
#include "platform/tween.hpp"

#include <algorithm>

#include "platform/component.hpp"
#include "platform/render.hpp"

namespace hr {

float ApplyEase(Ease e, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    switch (e) {
        case Ease::Linear:
            return t;
        case Ease::OutQuad:
            return t * (2 - t);
        case Ease::InQuad:
            return t * t;
        case Ease::InOutQuad:
            return t < 0.5f ? 2 * t * t : -1 + (4 - 2 * t) * t;
    }
    return t;
}

Tween& Tweens::Add(Tween::Kind kind, Object* key, int sub, Vec3 to, double duration) {
    auto t = std::make_unique<Tween>();
    t->kind_ = kind;
    t->key_ = key;
    t->target_ = key->Token();
    t->sub_ = sub;
    t->to_ = to;
    t->duration_ = duration;
    tweens_.push_back(std::move(t));
    return *tweens_.back();
}

Tween& Tweens::Scale(GameObject* target, Vec3 to, double d) {
    return Add(Tween::Kind::Scale, target, -1, to, d);
}
Tween& Tweens::LocalMove(GameObject* target, Vec3 to, double d) {
    return Add(Tween::Kind::LocalPosition, target, -1, to, d);
}
Tween& Tweens::LocalMoveY(GameObject* target, float to, double d) {
    return Add(Tween::Kind::LocalY, target, -1, {0, to, 0}, d);
}
// The alpha travels in x of the vector, where Read and Apply expect it.
Tween& Tweens::Fade(Renderer* r, int index, float to, double d) {
    return Add(Tween::Kind::Alpha, r, index, {to, 0, 0}, d);
}

// Only marks the tweens, so a completion callback may call this while Update walks the list.
void Tweens::Kill(const Object* target) {
    for (auto& t : tweens_)
        if (t->key_ == target) t->done_ = true;
}

bool Tweens::IsTweening(const Object* target) const {
    for (auto& t : tweens_)
        if (t->key_ == target && !t->done_) return true;
    return false;
}

Vec3 Tweens::Read(const Tween& t) const {
    switch (t.kind_) {
        case Tween::Kind::Scale:
            return static_cast<GameObject*>(t.key_)->localScale;
        case Tween::Kind::LocalPosition:
        case Tween::Kind::LocalY:
            return static_cast<GameObject*>(t.key_)->localPosition;
        case Tween::Kind::Alpha: {
            auto* r = static_cast<Renderer*>(t.key_);
            if (t.sub_ >= 0 && size_t(t.sub_) < r->materials.size())
                return {r->materials[size_t(t.sub_)].color.a, 0, 0};
            return {};
        }
    }
    return {};
}

void Tweens::Apply(Tween& t, float k) {
    Vec3 v = Lerp(t.from_, t.to_, k);
    switch (t.kind_) {
        case Tween::Kind::Scale:
            static_cast<GameObject*>(t.key_)->localScale = v;
            break;
        case Tween::Kind::LocalPosition:
            static_cast<GameObject*>(t.key_)->localPosition = v;
            break;
        case Tween::Kind::LocalY:
            static_cast<GameObject*>(t.key_)->localPosition.y = v.y;
            break;
        case Tween::Kind::Alpha: {
            auto* r = static_cast<Renderer*>(t.key_);
            if (t.sub_ >= 0 && size_t(t.sub_) < r->materials.size())
                r->materials[size_t(t.sub_)].color.a = v.x;
            break;
        }
    }
}

void Tweens::Update(double dt) {
    // Tweens added by a completion callback lie past this count and wait for the next Update.
    size_t count = tweens_.size();
    for (size_t i = 0; i < count; ++i) {
        Tween& t = *tweens_[i];
        if (t.done_) continue;
        // The token is checked before key_ is dereferenced. A tween dropped here does not call its
        // completion.
        if (!t.target_ || !t.target_->object) {
            t.done_ = true;
            continue;
        }
        t.elapsed_ += dt;
        if (t.elapsed_ < t.delay_) continue;
        if (!t.begun_) {
            t.begun_ = true;
            Vec3 cur = Read(t);
            t.from_ = cur;
            if (t.kind_ == Tween::Kind::LocalY) t.to_ = {cur.x, t.to_.y, cur.z};
        }
        double active = t.elapsed_ - t.delay_;
        // With delay 1, duration 2 and 2 seconds elapsed, active is 1 and k is 0.5. A zero
        // duration jumps straight to the end value.
        float k = t.duration_ <= 0 ? 1.0f : float(std::min(1.0, active / t.duration_));
        Apply(t, ApplyEase(t.ease_, k));
        if (k >= 1.0f) {
            // Marked before the callback, so IsTweening no longer counts this tween inside it.
            t.done_ = true;
            if (t.onComplete_) t.onComplete_();
        }
    }
    std::erase_if(tweens_, [](const std::unique_ptr<Tween>& t) { return t->done_; });
}

}  // namespace hr
