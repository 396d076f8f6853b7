/*
 * Saves the profile bar's elements and, once at Start, switches them on or off by the categories
 * of the wheel's pieces, so the controller must already hold its pieces then.
 */
#include "rewards/wheel_profile_controller.hpp"

namespace hr::FortuneWheel {

void UIProfileController::Serialize(Archive& a) {
    // Parallel lists: the scene format has no nested records.
    std::vector<RewardEnum> types;
    std::vector<Ref<GameObject>> elements;
    for (auto& e : UIProfileElements) {
        types.push_back(e.rewardType);
        elements.push_back(e.UIElement);
    }
    a("UIProfileElements.rewardType", types);
    a("UIProfileElements.UIElement", elements);
    if (a.IsReading()) {
        // The shorter list sets the count: 3 types with 2 elements give 2 entries.
        UIProfileElements.clear();
        for (size_t i = 0; i < types.size() && i < elements.size(); ++i)
            UIProfileElements.push_back({types[i], elements[i]});
    }
}

void UIProfileController::Start() {
    GameController* wheel = GameController::ins();
    if (!wheel) return;
    for (size_t i = 0; i < wheel->PiecesOfWheel.size(); ++i) {
        RewardEnum category = wheel->PiecesOfWheel[i].rewardCategory;
        if (category >= RewardEnum::Gold && category <= RewardEnum::Money) {
            // Matched by category, not by position.
            for (auto& e : UIProfileElements)
                if (e.rewardType == category)
                    if (GameObject* o = e.UIElement.Get()) o->SetActive(true);
        } else if (i < UIProfileElements.size()) {
            // A category outside Gold to Money, such as None, hides the element at the piece's own
            // position. A later piece whose category matches that element shows it again.
            if (GameObject* o = UIProfileElements[i].UIElement.Get()) o->SetActive(false);
        }
    }
}

}  // namespace hr::FortuneWheel
