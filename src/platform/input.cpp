/*
 * Queues pointer events and back presses, then delivers them in order when DeliverQueued runs. A
 * press walks the UI trees of both scenes for the topmost graphic, climbs to the nearest ancestor
 * that takes pointers, and stores that object in the pointer's record. The release goes to the
 * stored object without a new hit test. A back press either calls its bindings or becomes a press
 * and release through the same path.
 */
#include "platform/input.hpp"

#include <algorithm>

#include "platform/back_action.hpp"
#include "platform/engine.hpp"
#include "platform/ui.hpp"

namespace hr {

void Input::PointerDown(int id, Vec2 p) {
    queue_.push_back({Kind::Down, id, p});
}
void Input::PointerMove(int id, Vec2 p) {
    queue_.push_back({Kind::Move, id, p});
}
void Input::PointerUp(int id, Vec2 p) {
    queue_.push_back({Kind::Up, id, p});
}
void Input::Back() {
    // DeliverQueued tests the back flag first, so the kind, id and position given here are not
    // read.
    queue_.push_back({Kind::Down, kBackPointer, {}, true});
}

std::vector<int> Input::PointersDown() const {
    std::vector<int> ids;
    for (auto& p : pointers_) ids.push_back(p->pointerId);
    return ids;
}

bool Input::IsDown(int id) const {
    return std::any_of(pointers_.begin(), pointers_.end(),
                       [id](auto& p) { return p->pointerId == id; });
}

// An id that is not down gives (0, 0), which is also a real position; IsDown tells the two apart.
Vec2 Input::PositionOf(int id) const {
    for (auto& p : pointers_)
        if (p->pointerId == id) return p->position;
    return {};
}

namespace {
// Best candidate so far. The start order of -1 lets the first graphic win even at the lowest
// sorting, because Walk counts from 1.
struct Hit {
    GameObject* object = nullptr;
    int order = -1;
    int sorting = -1000000;
};

// `clipped`: a mask around this object leaves the point outside; it takes no press then.
void Walk(GameObject* o, int sorting, int& order, Vec2 p, Hit& best, bool clipped = false) {
    if (!o->activeInHierarchy()) return;
    if (auto c = o->GetComponent<Canvas>()) {
        if (c->renderMode != CanvasMode::ScreenSpace || !c->IsActiveAndEnabled()) return;
        sorting = c->sortingOrder;
    }
    // Counted before the children are visited and shared by reference, so children and later
    // siblings rank above what came before them.
    ++order;
    bool childrenClipped = clipped;
    if (auto* mask = o->GetComponent<RectMask>(); mask && mask->enabled()) {
        Rect r;
        // The mask clips the children only; this object's own graphic is still tested against the
        // masks above it.
        childrenClipped = clipped || !ScreenRectOf(*o, r) || !r.Contains(p);
    }
    for (auto& comp : o->components()) {
        auto g = dynamic_cast<Graphic*>(comp.get());
        if (!g || !g->raycastTarget || !g->IsActiveAndEnabled()) continue;
        Rect r;
        if (!clipped && ScreenRectOf(*o, r) && r.Contains(p) &&
            (sorting > best.sorting || (sorting == best.sorting && order > best.order))) {
            // Sorting decides before order: sorting 5 with order 3 beats sorting 0 with order 40.
            best = {o, order, sorting};
        }
        break;
    }
    for (auto& ch : o->children()) Walk(ch.get(), sorting, order, p, best, childrenClipped);
}
}  // namespace

GameObject* Input::HitTest(Vec2 p) const {
    Hit best;
    // The count runs on from the active scene into the kept one, so at equal sorting the kept
    // scene wins.
    int order = 0;
    for (Scene* s : {engine_.activeScene(), &engine_.keptScene()})
        if (s)
            for (auto& r : s->roots())
                if (r->activeInHierarchy()) Walk(r.get(), -1000000, order, p, best);
    return best.object;
}

namespace {
// Null when no ancestor takes pointers; the hit graphic still blocks whatever lies beneath it.
GameObject* Receiver(GameObject* hit) {
    for (GameObject* o = hit; o; o = o->parent())
        for (auto& c : o->components())
            if (c->WantsPointer() && c->IsActiveAndEnabled()) return o;
    return nullptr;
}

void Send(GameObject* target, const std::shared_ptr<PointerEventData>& e, bool down) {
    // Handles are collected first because a handler may destroy components or change the list;
    // each is checked again before its call.
    std::vector<Ref<Component>> comps;
    for (auto& c : target->components())
        if (c->WantsPointer()) comps.emplace_back(c.get());
    for (auto& r : comps)
        if (Component* c = r.Get(); c && c->IsActiveAndEnabled()) {
            if (down)
                c->OnPointerDown(e);
            else
                c->OnPointerUp(e);
        }
}
}  // namespace

void Input::DeliverQueued() {
    // Events queued by a handler land in the emptied queue_ and wait for the next call.
    auto queue = std::move(queue_);
    queue_.clear();
    for (auto& q : queue) {
        if (q.back)
            DeliverBack();
        else
            Deliver(q);
    }
}

void Input::DeliverBack() {
    BackAction* back = TopmostBackAction(engine_);
    if (!back) return;
    if (!back->control) {
        CallBindings(engine_, back->onBackBindings, back->gameObject()->name.c_str());
        return;
    }
    // The way out as a finger would take it: only where it can be reached, and then as a press.
    Button* control = back->control.Get();
    Rect r;
    // The centre must resolve to the control itself, so a panel covering it blocks the back key as
    // it would a finger.
    if (!control->interactable || !control->IsActiveAndEnabled() || IsDown(kBackPointer) ||
        !ScreenRectOf(*control->gameObject(), r) ||
        Receiver(HitTest(r.Center())) != control->gameObject())
        return;
    Deliver({Kind::Down, kBackPointer, r.Center()});
    Deliver({Kind::Up, kBackPointer, r.Center()});
}

void Input::Deliver(const Queued& q) {
    if (tap_) tap_(q.kind, q.id, q.pos);
    auto it = std::find_if(pointers_.begin(), pointers_.end(),
                           [&](auto& p) { return p->pointerId == q.id; });
    switch (q.kind) {
        case Kind::Down: {
            if (it != pointers_.end()) break;  // already down
            auto e = std::make_shared<PointerEventData>();
            e->pointerId = q.id;
            e->position = e->pressPosition = q.pos;
            // Recorded before Send, so handlers see the pointer as down; a press that hits nothing
            // is recorded too.
            pointers_.push_back(e);
            GameObject* target = Receiver(HitTest(q.pos));
            e->pressTarget.Reset(target);
            if (target) Send(target, e, true);
            break;
        }
        case Kind::Move:
            if (it != pointers_.end()) {
                (*it)->delta = q.pos - (*it)->position;
                (*it)->position = q.pos;
            }
            break;
        case Kind::Up: {
            if (it == pointers_.end()) break;
            // This copy keeps the record alive past the erase, and handlers of the release already
            // see the pointer as up.
            auto e = *it;
            pointers_.erase(it);
            e->delta = q.pos - e->position;
            e->position = q.pos;
            if (GameObject* t = e->pressTarget.Get()) Send(t, e, false);
            break;
        }
    }
}

}  // namespace hr
