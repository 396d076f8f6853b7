#pragma once
// Pointer input: the mouse is pointer 0, touches are further pointers. A press goes to the
// topmost widget under it that takes pointer events (the object or its nearest ancestor with a
// raycast-target graphic); the release goes to the widget that took the press. Pointer records
// follow their pointer: while it is held, the record holds its current screen position.
#include <functional>
#include <memory>
#include <vector>

#include "platform/math.hpp"
#include "platform/object.hpp"

namespace hr {

class Engine;
class GameObject;

enum class PointerKind { Down, Move, Up };

struct PointerEventData {
    int pointerId = 0;
    Vec2 position;
    Vec2 pressPosition;
    Vec2 delta;
    Ref<GameObject> pressTarget;
};

class Input {
public:
    explicit Input(Engine& engine) : engine_(engine) {}
    // Queued now, delivered at the start of the next frame, in order.
    void PointerDown(int id, Vec2 screen);
    void PointerMove(int id, Vec2 screen);
    void PointerUp(int id, Vec2 screen);
    // The back key (back_action.hpp), queued with the pointers: a tap on the way out of the
    // topmost panel is delivered as this pointer's press and release.
    void Back();
    static constexpr int kBackPointer = 64;
    void DeliverQueued();
    // The topmost widget object under a screen point, or null.
    GameObject* HitTest(Vec2 screen) const;
    size_t pointersDown() const { return pointers_.size(); }
    // The ids of the pointers down, the earliest press first (the one a drag follows).
    std::vector<int> PointersDown() const;
    bool IsDown(int id) const;
    Vec2 PositionOf(int id) const;
    // Sees every queued event as it is delivered (a tournament run's recording); one at a time.
    using Tap = std::function<void(PointerKind, int, Vec2)>;
    void SetTap(Tap tap) { tap_ = std::move(tap); }

private:
    using Kind = PointerKind;
    struct Queued {
        Kind kind;
        int id;
        Vec2 pos;
        bool back = false;
    };
    void Deliver(const Queued& q);
    void DeliverBack();
    Engine& engine_;
    std::vector<Queued> queue_;
    std::vector<std::shared_ptr<PointerEventData>> pointers_;
    Tap tap_;
};

}  // namespace hr
