#pragma once
// Panels that would otherwise pile up over a new player's first minutes (the name form, the
// wallet-app prompt, "Refer and earn") open one at a time. A panel asked for while one of the
// queue's panels is up waits, and opens once that one has closed, whoever closed it (its own
// control, the game, the back key). Waiting panels open in the order of `_panels`, whatever
// order they were asked for in. A panel the list does not name opens at once.
#include <vector>

#include "platform/component.hpp"

namespace hr {

class PanelQueue : public Component {
    HR_COMPONENT(PanelQueue)
public:
    void Update() override;
    void Serialize(Archive& a) override;

    // Opens the panel now, or once the panels before it have had their turn.
    void Open(GameObject* panel);
    // Hides the panel, or takes it out of the queue before its turn came.
    void Close(GameObject* panel);
    bool IsWaiting(const GameObject* panel) const;

    // Scene: the panels in the order they take their turns.
    std::vector<Ref<GameObject>> _panels;

private:
    bool Listed(const GameObject* panel) const;
    bool AnyUp() const;
    void OpenNext();

    std::vector<Ref<GameObject>> waiting_;
};

// Through the queue where there is one; a scene without it shows and hides the panel at once.
void OpenPanel(PanelQueue* queue, const Ref<GameObject>& panel);
void ClosePanel(PanelQueue* queue, const Ref<GameObject>& panel);

}  // namespace hr
