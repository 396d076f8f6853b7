#pragma once
// One piece of the fortune wheel on screen: its background, prize icon and amount.
#include "platform/component.hpp"
#include "platform/ui.hpp"
#include "rewards/wheel_game_controller.hpp"

namespace hr::FortuneWheel {

class PieceObject : public Component {
    HR_COMPONENT(PieceObject)
public:
    Ref<Image> backgroundImage;
    Ref<Image> rewardIcon;
    Ref<Text> rewardAmount;
    RewardEnum rewardCategory = RewardEnum::None;
    int index = 0;

    // Shows piece i of the wheel's controller (GameController::ins()).
    void SetValues(int i);
    void Serialize(Archive& a) override;
};

}  // namespace hr::FortuneWheel
