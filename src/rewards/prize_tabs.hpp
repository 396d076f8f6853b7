#pragma once
// The wheel's prize tabs (COINS, SATS) show which kind of prize is chosen: the kind of the piece
// under the pointer, as the header's icon shows it. That tab stands out in its colour with white
// letters; the others turn pale with letters in their colour.
#include <string>
#include <vector>

#include "platform/component.hpp"
#include "platform/math.hpp"

namespace hr {

class Image;
class Text;

namespace FortuneWheel {

class PrizeTabs : public Component {
    HR_COMPONENT(PrizeTabs)
public:
    void Start() override;
    void Update() override;
    void Serialize(Archive& a) override;

    Ref<Image> _header;                 // the header's icon of the piece under the pointer
    std::vector<std::string> _sprites;  // each tab's prize icon, in the order of `_tabs`
    std::vector<Ref<Image>> _tabs;      // each with its label as its first text below it

    // The tab of the chosen kind; -1 when the pointer is on a piece without a prize.
    int chosen() const { return chosen_; }

private:
    std::vector<Color> colours_;  // each tab's own colour, from the scene
    int chosen_ = -1;
};

}  // namespace FortuneWheel
}  // namespace hr
