#pragma once
// The menu header: shows the stored sats and token balances every frame, runs its animation
// while the player has sats, and forwards its four buttons to the backend controller.
#include <string_view>

#include "platform/component.hpp"

namespace hr {

class Text;
class Animator;

class fetchBalance : public Component {
    HR_COMPONENT(fetchBalance)
public:
    static inline Ref<fetchBalance> instance;

    void Awake() override;
    void Start() override;
    void Update() override;
    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view method) override;

    void updateHeaderScores();
    void RedeemPanel();
    void LuckyPanel();
    void SharePanel();
    void LeaderboardPanel();

    Ref<Text> MenuSatValueTxt;
    Ref<Text> MenuSentValueTxt;

private:
    Ref<Animator> _animator;
};

}  // namespace hr
