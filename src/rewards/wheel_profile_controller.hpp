#pragma once
// The wheel screen's profile bar: shows the elements of the prizes the wheel carries.
#include <vector>

#include "platform/component.hpp"
#include "rewards/wheel_game_controller.hpp"

namespace hr::FortuneWheel {

struct MultiDimensional {
    RewardEnum rewardType = RewardEnum::None;
    Ref<GameObject> UIElement;
};

class UIProfileController : public Component {
    HR_COMPONENT(UIProfileController)
public:
    std::vector<MultiDimensional> UIProfileElements;

    void Start() override;
    void Serialize(Archive& a) override;
};

}  // namespace hr::FortuneWheel
