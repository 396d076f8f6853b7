/*
 * Turns a vertical drag into a scroll offset and stacks the active child rows by it. The pointer
 * handlers only hold or drop the pressed event; LateUpdate reads its movement, then Arrange limits
 * the offset and places the rows.
 */
#include "platform/scroll_list.hpp"

#include <algorithm>

#include "platform/ui.hpp"

namespace hr {

void ScrollList::Serialize(Archive& a) {
    a("spacing", spacing);
    a("padding", padding);
}

void ScrollList::OnPointerDown(const PointerEventPtr& e) {
    drag_ = e;
    lastY_ = e->position.y;
}

void ScrollList::OnPointerUp(const PointerEventPtr&) {
    drag_.reset();
}

float ScrollList::ContentHeight() const {
    float height = 2 * padding;
    int rows = 0;
    for (auto& child : gameObject()->children())
        if (child->activeSelf())
            if (auto* rt = child->GetComponent<RectTransform>()) {
                height += rt->sizeDelta.y;
                ++rows;
            }
    // An empty list would otherwise count minus one gap. Three rows of 40 with the default spacing
    // and padding give 12 + 120 + 12 = 144.
    return height + spacing * float(std::max(0, rows - 1));
}

void ScrollList::Arrange() {
    Rect view;
    const float viewHeight = ScreenRectOf(*gameObject(), view) ? view.h : 0;
    const float most = std::max(0.0f, ContentHeight() - viewHeight);
    scroll = std::clamp(scroll, 0.0f, most);
    float y = padding;
    for (auto& child : gameObject()->children()) {
        if (!child->activeSelf()) continue;
        auto* rt = child->GetComponent<RectTransform>();
        if (!rt) continue;
        const float h = rt->sizeDelta.y;
        rt->anchorMin.y = rt->anchorMax.y = 1;
        // Measured from the top anchor down to the pivot: a first row 40 high with pivot 0.5 lands
        // at -26 when unscrolled.
        rt->anchoredPosition.y = -(y + h * (1 - rt->pivot.y)) + scroll;
        y += h + spacing;
    }
}

void ScrollList::LateUpdate() {
    if (drag_) {
        // Screen y grows upwards: a finger moving up moves the rows up.
        scroll += drag_->position.y - lastY_;
        lastY_ = drag_->position.y;
    }
    Arrange();
}

}  // namespace hr
