/*
 * Keeps the fire budget of the level being shown. LevelLoader passes in the buildings, whose
 * summed StartHealth is the full budget, and then the index of the outcome controller. From there
 * each Damaged event takes one step off the budget and redraws the bar, and reaching zero raises
 * Finished and reports the loss.
 */
#include "level/progress_bar.hpp"

#include "firefighting/building.hpp"
#include "level/finish_action.hpp"
#include "platform/platform.hpp"

namespace hr {

void ProgressBar::Serialize(Archive& a) {
    a("_filledImage", _filledImage);
    a("_slider", _slider);
    a("_finishActions", _finishActions);
}

void ProgressBar::Awake() {
    instance = this;
}

void ProgressBar::SetBuildings(const std::vector<Ref<Building>>& buildings) {
    _buildings = buildings;
    // Earlier lists keep their subscriptions: a level shown again drains twice as fast.
    for (auto& b : _buildings)
        if (Building* building = b.Get())
            _taps.push_back({b, building->Damaged.Subscribe([this] { TakeDamage(); })});
    SetMaxHealth();
}

void ProgressBar::SetMaxHealth() {
    _maxHealth = 0;
    for (auto& b : _buildings)
        if (b) _maxHealth += float(b->StartHealth());
    _currentHealth = _maxHealth;
}

void ProgressBar::SetFinishAction(int currentLevel) {
    if (currentLevel < 0 || size_t(currentLevel) >= _finishActions.size()) {
        LogError("the progress bar has no outcome controller for level ", currentLevel);
        // Cleared so that a loss cannot be reported to the previous level's controller.
        _currentFinishAction.Reset();
        return;
    }
    _currentFinishAction = _finishActions[size_t(currentLevel)];
}

void ProgressBar::TakeDamage() {
    const float M = _maxHealth;
    float step;
    if (_currentHealth <= M / 100 * 10)
        step = 0.1f;
    else if (_currentHealth <= M / 100 * 30)
        step = 0.5f;
    else
        step = 1;
    _currentHealth -= step;
    RefreshImage();
    // The flag lets the loss through once; later hits only lower the budget further and redraw.
    if (_currentHealth <= 0 && _isAvlive) {
        Finished.Raise();
        _isAvlive = false;
        if (FinishAction* f = _currentFinishAction.Get())
            f->ActivateLose();
        else
            LogError("the fire budget ran out but the level has no outcome controller");
    }
}

void ProgressBar::RefreshImage() {
    // A level without buildings has a maximum of 0, and the test avoids dividing by it.
    float fraction = _maxHealth > 0 ? _currentHealth / _maxHealth : 0;
    if (Slider* s = _slider.Get()) s->value = fraction;
    if (Image* i = _filledImage.Get()) i->fillAmount = fraction;
}

void ProgressBar::OnDisable() {
    // Matching by building ends repeated subscriptions to the same one as well; the entries left
    // inactive are then erased.
    for (auto& tap : _taps)
        for (auto& b : _buildings)
            if (tap.building == b) tap.subscription.Reset();
    std::erase_if(_taps, [](const Tap& t) { return !t.subscription.Active(); });
}

void LoseAction::Serialize(Archive& a) {
    a("_loseWindow", _loseWindow);
}

void LoseAction::Activate() {
    if (_loseWindow) _loseWindow->SetActive(true);
}

bool LoseAction::CallMethod(std::string_view m) {
    if (m != "Activate") return false;
    Activate();
    return true;
}

}  // namespace hr
