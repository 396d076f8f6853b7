#pragma once
#include <vector>

#include "platform/component.hpp"
#include "platform/event.hpp"

namespace hr {

class Building;
class FinishAction;
class Image;
class Slider;

// The fire budget of the shown level: the start health of its buildings, drained by every
// damage step, never refilled. Running out loses the level.
class ProgressBar : public Component {
    HR_COMPONENT(ProgressBar)
public:
    static inline Ref<ProgressBar> instance;

    void Awake() override;
    void OnDisable() override;
    void SetBuildings(const std::vector<Ref<Building>>& buildings);
    void SetMaxHealth();
    void SetFinishAction(int currentLevel);
    void TakeDamage();
    void RefreshImage();
    void Serialize(Archive& a) override;

    float maxHealth() const { return _maxHealth; }
    float currentHealth() const { return _currentHealth; }
    bool isAlive() const { return _isAvlive; }
    FinishAction* currentFinishAction() const { return _currentFinishAction.Get(); }

    Ref<Image> _filledImage;
    Ref<Slider> _slider;
    std::vector<Ref<FinishAction>> _finishActions;
    Event<> Finished;

private:
    std::vector<Ref<Building>> _buildings;
    Ref<FinishAction> _currentFinishAction;
    float _maxHealth = 0;
    float _currentHealth = 0;
    bool _isAvlive = true;
    struct Tap {
        Ref<Building> building;
        Subscription subscription;
    };
    std::vector<Tap> _taps;
};

// Opens a lose window from a control.
class LoseAction : public Component {
    HR_COMPONENT(LoseAction)
public:
    void Activate();
    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view m) override;
    Ref<GameObject> _loseWindow;
};

}  // namespace hr
