/*
 * Finds the single BackAction that a back press should reach. It walks the active objects of the
 * active scene, then of the kept scene, and keeps the best candidate met so far. A canvas sets the
 * sorting order for what lies below it, and one running count of visited objects breaks ties.
 */
#include "platform/back_action.hpp"

#include "platform/engine.hpp"

namespace hr {

void BackAction::Serialize(Archive& a) {
    a("control", control);
    SerializeBindings(a, "onBack", onBackBindings);
}

namespace {
struct Topmost {
    BackAction* action = nullptr;
    int sorting = 0;
    int order = -1;
};

// The order presses and drawing go by: canvas sorting order, then scene order.
void Walk(GameObject* o, int sorting, int& order, Topmost& best) {
    if (!o->activeInHierarchy()) return;
    if (auto* c = o->GetComponent<Canvas>()) {
        // Returning here leaves out everything below the canvas too, not just the canvas object.
        if (c->renderMode != CanvasMode::ScreenSpace || !c->IsActiveAndEnabled()) return;
        sorting = c->sortingOrder;
    }
    ++order;
    if (auto* b = o->GetComponent<BackAction>(); b && b->enabled())
        if (!best.action || sorting > best.sorting ||
            (sorting == best.sorting && order > best.order))
            best = {b, sorting, order};
    for (auto& ch : o->children()) Walk(ch.get(), sorting, order, best);
}
}  // namespace

BackAction* TopmostBackAction(Engine& engine) {
    Topmost best;
    int order = 0;
    // The count runs on from scene to scene, so at equal sorting the kept scene's action wins.
    // Objects under no canvas start at -1000000.
    for (Scene* s : {engine.activeScene(), &engine.keptScene()})
        if (s)
            for (auto& r : s->roots()) Walk(r.get(), -1000000, order, best);
    return best.action;
}

}  // namespace hr
