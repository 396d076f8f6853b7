#pragma once
#include <string>

#include "platform/component.hpp"

namespace hr {

class Text;

// The level badge: the player's progress through the levels, counted from 1 as players count.
// The loader's current level wraps after the last level; the badge keeps a count of its own
// ("LevelProgress", counted from 0) that follows the current level forward, so after the thirty
// levels it reads 31, and it never goes backwards. Read every frame: tournament play swaps
// levels inside the running scene.
class LevelIndicator : public Component {
    HR_COMPONENT(LevelIndicator)
public:
    static inline const char* ProgressKey = "LevelProgress";

    // The smallest count at or past `progress` whose level, in a list of `levelCount` that
    // wraps, is `currentLevel`: the count moves on with the level and goes round with its wrap.
    static int ProgressAfter(int progress, int currentLevel, int levelCount);

    void Update() override;
    void Serialize(Archive& a) override;

    Ref<Text> _text;
    std::string _prefix = "LEVEL ";
};

}  // namespace hr
