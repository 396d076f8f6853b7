#pragma once
#include <string>

#include "platform/component.hpp"

namespace hr {

class Text;

// The number of the level being played, counted from 1 as players count. Read every frame:
// tournament play swaps levels inside the running scene.
class LevelIndicator : public Component {
    HR_COMPONENT(LevelIndicator)
public:
    void Update() override;
    void Serialize(Archive& a) override;

    Ref<Text> _text;
    std::string _prefix = "LEVEL ";
};

}  // namespace hr
