/*
 * Swings a finger and its trailing mark along a sine of real time while it waits for the player's
 * first drag. The drag's start sets a second count running from zero. Whichever comes first, that
 * count reaching its limit or the drag's end, calls Leave, which stores the flag OnEnable checks
 * before showing the hint again.
 */
#include "firefighting/aim_hint.hpp"

#include <cmath>
#include <numbers>

#include "firefighting/player_input.hpp"
#include "platform/platform.hpp"
#include "prefs/keys.hpp"

namespace hr {

void AimHint::Serialize(Archive& a) {
    a("_playerInput", _playerInput);
    a("_finger", _finger);
    a("_mark", _mark);
    a("_travel", _travel);
    a("_period", _period);
    a("_lag", _lag);
    a("_dragSeconds", _dragSeconds);
}

void AimHint::OnEnable() {
    auto& prefs = engine().prefs();
    bool firstLevel = prefs.GetInt(keys::CurrentLevel, 0) == 0;
    bool tournament = prefs.GetInt(keys::IsInTournament, 0) == 1;
    if (prefs.GetInt(ShownKey, 0) == 1 || !firstLevel || tournament) {
        gameObject()->SetActive(false);
        return;
    }
    _clock = 0;
    _dragFor = -1;
    if (PlayerInput* in = _playerInput.Get()) {
        _started = in->Started.Subscribe([this] {
            if (_dragFor < 0) _dragFor = 0;
        });
        _finished = in->Finished.Subscribe([this] {
            if (_dragFor >= 0) Leave();
        });
    }
}

void AimHint::OnDisable() {
    _started.Reset();
    _finished.Reset();
}

void AimHint::Update() {
    double dt = engine().time().unscaledDeltaTime;
    _clock += dt;
    if (_dragFor >= 0) {
        _dragFor += dt;
        if (_dragFor >= _dragSeconds) return Leave();
    }
    // With the defaults, 0.45 s is a quarter of the 1.8 s period, so the sine is 1 and the offset
    // 110. The floor of 0.1 keeps a zero period from dividing.
    auto sweep = [&](double t) {
        return float(_travel * std::sin(2 * std::numbers::pi * t / std::max(_period, 0.1f)));
    };
    if (RectTransform* f = _finger.Get()) f->anchoredPosition.x = sweep(_clock);
    if (RectTransform* m = _mark.Get()) m->anchoredPosition.x = sweep(_clock - _lag);
}

void AimHint::Leave() {
    auto& prefs = engine().prefs();
    prefs.SetInt(ShownKey, 1);
    prefs.Save();
    gameObject()->SetActive(false);
}

}  // namespace hr
