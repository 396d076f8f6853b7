/*
 * Plays a level with one finger: Play looks for the win or lose window, and as long as neither is
 * active lets Step drag a little nearer the goal. at_ is where the finger is down, so Press or
 * Hold has to come before Play.
 */
#include "web/page/hose.hpp"

#include <algorithm>
#include <cmath>

namespace hrtest {

using Json = nlohmann::json;

double Distance(CssPoint a, CssPoint b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

std::optional<CssPoint> PointOf(const Json& at) {
    if (!at.is_object()) return std::nullopt;
    return CssPoint{at["x"].get<double>(), at["y"].get<double>()};
}

void Hose::Press() {
    at_ = Middle();
    page_.Touch("touchStart", {{finger_, at_}});
}

void Hose::Lift() {
    page_.Touch("touchEnd", {});
}

Outcome Hose::Play(PhonePage::Wait wait) {
    Outcome outcome = Outcome::Playing;
    page_.WaitUntil(
        [&] {
            if (page_.Probe({{"active", "Win Window"}}) == true) outcome = Outcome::Won;
            if (page_.Probe({{"active", "Lose Window"}}) == true) outcome = Outcome::Lost;
            if (outcome != Outcome::Playing) return true;
            Step();
            return false;
        },
        wait);
    return outcome;
}

CssPoint Hose::Middle() {
    Json css = page_.State()["css"];
    return {css[0].get<double>() / 2, css[1].get<double>() / 2};
}

void Hose::Step() {
    Json aim;
    for (Json goal : {Json("urgent"), Json("arsonist"), Json(1)})
        if ((aim = page_.Probe({{"aim", goal}})).is_object()) break;
    // Nothing to aim at: the finger stays down where it is.
    if (!aim.is_object()) return;
    // The drag the probe names, from wherever this finger is.
    CssPoint to = *PointOf(aim), from = *PointOf(aim["from"]);
    // Only the difference counts. With the finger at (200, 400) and a drag from (100, 100) to
    // (160, 100), the goal is (260, 400). That is 60 away, so this step ends at (240, 400).
    std::optional<CssPoint> goal = CssPoint{at_.x + to.x - from.x, at_.y + to.y - from.y};
    CssPoint middle = Middle();
    // Steps a thumb makes between two looks, and room to move every way from the middle.
    const double step = 40, room = std::min(middle.x, middle.y) * 0.5;
    double length = Distance(at_, *goal);
    CssPoint next = *goal;
    if (length > step)
        next = {at_.x + (goal->x - at_.x) * step / length,
                at_.y + (goal->y - at_.y) * step / length};
    if (Distance(next, middle) > room) {
        // No move is sent this time; the next look aims again from the middle.
        Lift();
        Press();
        return;
    }
    at_ = next;
    page_.Touch("touchMove", {{finger_, at_}});
}

}  // namespace hrtest
