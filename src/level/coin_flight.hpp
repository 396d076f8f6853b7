#pragma once
// The coins of a win fly from the win window to the coin count beside it, and the count rises
// as they land. The window's component holds when the flight began and what the count read;
// the interface renderer draws the coins in flight from it (nothing here touches the level or
// the pay-out, which stay as they are).
#include "platform/component.hpp"

namespace hr {

class Text;

class CoinFlight : public Component {
    HR_COMPONENT(CoinFlight)
public:
    void OnEnable() override;
    void Update() override;
    void Serialize(Archive& a) override;

    // How far the flight is, 0 to 1, at a real time; the coin `i` of `_coins` leaves a little
    // after the one before and arrives by `_seconds`.
    float Progress(double realTime) const;
    float CoinProgress(int i, double realTime) const;
    double startedAt() const { return startedAt_; }

    Ref<Text> _count;  // the coin count the coins fly to
    int _coins = 10;   // how many fly
    float _seconds = 1.2f;

private:
    double startedAt_ = -1;
    int from_ = 0;  // the count when the window opened, before the win's coins
};

}  // namespace hr
