#pragma once
// A list that stacks its active children from its top edge down and scrolls them with a drag.
// Put a RectMask on the same object so rows scrolled out of it are neither drawn nor pressed.
#include <memory>

#include "platform/component.hpp"
#include "platform/input.hpp"

namespace hr {

class ScrollList : public Component {
    HR_COMPONENT(ScrollList)
public:
    float spacing = 6;
    float padding = 6;
    float scroll = 0;  // how far the content has moved up, in screen pixels

    void LateUpdate() override;
    void OnPointerDown(const PointerEventPtr& e) override;
    void OnPointerUp(const PointerEventPtr& e) override;
    bool WantsPointer() const override { return true; }
    void Serialize(Archive& a) override;

    // Places the children now (the frame does it after its updates).
    void Arrange();
    // The height of every active child with the gaps between them.
    float ContentHeight() const;

private:
    PointerEventPtr drag_;
    float lastY_ = 0;
};

}  // namespace hr
