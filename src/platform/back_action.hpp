#pragma once
// The back key: a phone's back button, Esc on a desktop. Each panel or screen that back may
// leave carries a BackAction. Back goes to the one drawn over all the others that are up (canvas
// sorting order, then scene order, as presses go) and, when it names its way out (`control`),
// taps that control where a finger would, so the press is an ordinary one, recorded with the
// rest of a tournament run; a screen without such a control runs its bindings instead (a level,
// back to the menu). One that has neither holds back: the name form stays until a name is taken.
// With no BackAction up (the menu), back does nothing.
#include <vector>

#include "platform/component.hpp"
#include "platform/ui.hpp"

namespace hr {

class BackAction : public Component {
    HR_COMPONENT(BackAction)
public:
    void Serialize(Archive& a) override;

    Ref<Button> control;
    // "onBackTargets", "onBackMethods": what back does where there is no control to tap.
    std::vector<MethodBinding> onBackBindings;
};

// The BackAction back goes to now, or null.
BackAction* TopmostBackAction(Engine& engine);

}  // namespace hr
