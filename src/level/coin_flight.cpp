#include "level/coin_flight.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/platform.hpp"
#include "prefs/keys.hpp"

namespace hr {

void CoinFlight::Serialize(Archive& a) {
    a("_count", _count);
    a("_coins", _coins);
    a("_seconds", _seconds);
}

// The window opens before the win pays (the same operation pays right after), so the count
// read here is the one before the coins.
void CoinFlight::OnEnable() {
    startedAt_ = engine().time().realTime;
    from_ = engine().prefs().GetInt(keys::TotalCoins, 0);
    if (Text* t = _count.Get()) t->text = std::to_string(from_);
}

float CoinFlight::CoinProgress(int i, double realTime) const {
    if (startedAt_ < 0 || _seconds <= 0) return 1;
    const float leave = 0.45f * _seconds * float(i) / float(std::max(1, _coins - 1));
    const float flight = 0.55f * _seconds;
    return std::clamp(float(realTime - startedAt_ - leave) / flight, 0.0f, 1.0f);
}

float CoinFlight::Progress(double realTime) const {
    int landed = 0;
    for (int i = 0; i < _coins; ++i) landed += CoinProgress(i, realTime) >= 1;
    return _coins > 0 ? float(landed) / float(_coins) : 1;
}

void CoinFlight::Update() {
    Text* t = _count.Get();
    if (!t) return;
    const int now = engine().prefs().GetInt(keys::TotalCoins, 0);
    const float landed = Progress(engine().time().realTime);
    t->text = std::to_string(from_ + int(std::lround(float(now - from_) * landed)));
}

}  // namespace hr
