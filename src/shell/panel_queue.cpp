/*
 * Parks requests for listed panels in waiting_ until no listed panel is active, then releases one.
 * Open, Close and Update all lead to OpenNext, which makes that choice. Since the order comes from
 * _panels, waiting_ serves only as a set.
 */
#include "shell/panel_queue.hpp"

#include <algorithm>

namespace hr {

void PanelQueue::Serialize(Archive& a) {
    a("_panels", _panels);
}

bool PanelQueue::Listed(const GameObject* panel) const {
    return std::any_of(_panels.begin(), _panels.end(),
                       [panel](const Ref<GameObject>& p) { return p.Get() == panel; });
}

bool PanelQueue::AnyUp() const {
    return std::any_of(_panels.begin(), _panels.end(), [](const Ref<GameObject>& p) {
        return p && p->activeSelf();
    });
}

bool PanelQueue::IsWaiting(const GameObject* panel) const {
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [panel](const Ref<GameObject>& p) { return p.Get() == panel; });
}

void PanelQueue::Open(GameObject* panel) {
    if (!panel || panel->activeSelf()) return;
    if (!Listed(panel)) {
        panel->SetActive(true);
        return;
    }
    // A repeated request adds no second entry, so a panel gets one turn however often it was asked
    // for.
    if (!IsWaiting(panel)) waiting_.emplace_back(panel);
    OpenNext();
}

void PanelQueue::Close(GameObject* panel) {
    if (!panel) return;
    // Without this, OpenNext below could reopen a panel that was still waiting.
    std::erase_if(waiting_, [panel](const Ref<GameObject>& p) { return p.Get() == panel; });
    panel->SetActive(false);
    OpenNext();
}

void PanelQueue::OpenNext() {
    // References that no longer resolve are dropped, as they could never be matched to a turn.
    std::erase_if(waiting_, [](const Ref<GameObject>& p) { return !p; });
    if (waiting_.empty() || AnyUp()) return;
    // With _panels A, B, C and A up, asking for C and then B still opens B first.
    for (const Ref<GameObject>& next : _panels) {
        if (!next || !IsWaiting(next.Get())) continue;
        GameObject* panel = next.Get();
        std::erase_if(waiting_, [panel](const Ref<GameObject>& p) { return p.Get() == panel; });
        panel->SetActive(true);
        return;
    }
}

void PanelQueue::Update() {
    // The panel that was up may have been closed by its own control since the last frame.
    OpenNext();
}

void OpenPanel(PanelQueue* queue, const Ref<GameObject>& panel) {
    if (queue)
        queue->Open(panel.Get());
    else if (GameObject* p = panel.Get())
        p->SetActive(true);
}

void ClosePanel(PanelQueue* queue, const Ref<GameObject>& panel) {
    if (queue)
        queue->Close(panel.Get());
    else if (GameObject* p = panel.Get())
        p->SetActive(false);
}

}  // namespace hr
