#pragma once
// Tweens of an object's scale and local position and of a material's alpha, over game time.
// A tween takes its start value when it begins (after its delay). Kill cancels every tween of
// one target. The default ease is out-quadratic.
#include <functional>
#include <memory>
#include <vector>

#include "platform/math.hpp"
#include "platform/object.hpp"

namespace hr {

class GameObject;
class Renderer;

enum class Ease { Linear, OutQuad, InQuad, InOutQuad };

class Tween {
public:
    Tween& SetDelay(double seconds) {
        delay_ = seconds;
        return *this;
    }
    Tween& SetEase(Ease e) {
        ease_ = e;
        return *this;
    }
    Tween& OnComplete(std::function<void()> f) {
        onComplete_ = std::move(f);
        return *this;
    }

private:
    friend class Tweens;
    enum class Kind { Scale, LocalPosition, LocalY, Alpha };
    Kind kind_;
    std::shared_ptr<ObjectToken> target_;
    Object* key_ = nullptr;
    int sub_ = -1;  // material index for alpha tweens
    Vec3 from_, to_;
    double duration_ = 0, delay_ = 0, elapsed_ = 0;
    bool begun_ = false, done_ = false;
    Ease ease_ = Ease::OutQuad;
    std::function<void()> onComplete_;
};

class Tweens {
public:
    Tween& Scale(GameObject* target, Vec3 to, double duration);
    Tween& LocalMove(GameObject* target, Vec3 to, double duration);
    Tween& LocalMoveY(GameObject* target, float to, double duration);
    // Alpha of one material of a renderer.
    Tween& Fade(Renderer* renderer, int materialIndex, float toAlpha, double duration);
    // Cancels every tween of the object (or of any material of the renderer).
    void Kill(const Object* target);
    void Update(double dt);
    size_t Count() const { return tweens_.size(); }
    bool IsTweening(const Object* target) const;

private:
    Tween& Add(Tween::Kind kind, Object* key, int sub, Vec3 to, double duration);
    void Apply(Tween& t, float k);
    Vec3 Read(const Tween& t) const;
    std::vector<std::unique_ptr<Tween>> tweens_;
};

float ApplyEase(Ease e, float t);

}  // namespace hr
