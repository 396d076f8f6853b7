#pragma once
// A finger that plays a level of the page as the bot does, for the page's tests and its
// benchmark: it drags the aim onto a fire far gone, else onto the arsonist, who lights the fires,
// else onto the nearest fire, and lifts and comes down again in the middle of the picture before
// it reaches an edge (the aim follows the drag, not where the finger is). Fires first lets the
// arsonist wander to where no stream reaches him; the arsonist alone lets the fires burn the
// budget away.
#include <optional>

#include <nlohmann/json.hpp>

#include "web/page/phone_page.hpp"

namespace hrtest {

double Distance(CssPoint a, CssPoint b);
// A point the probe answered, or nothing where it answered null.
std::optional<CssPoint> PointOf(const nlohmann::json& at);

enum class Outcome { Playing, Won, Lost };

class Hose {
public:
    Hose(PhonePage& page, int finger) : page_(page), finger_(finger) {}

    void Press();
    // Taking over a finger already down at `at`.
    void Hold(CssPoint at) { at_ = at; }
    void Lift();

    // Plays for `wait`, or until the level ends.
    Outcome Play(PhonePage::Wait wait);

private:
    CssPoint Middle();
    void Step();

    PhonePage& page_;
    int finger_;
    CssPoint at_;
};

}  // namespace hrtest
