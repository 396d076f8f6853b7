#pragma once
#include <vector>

#include "platform/component.hpp"
#include "platform/event.hpp"

namespace hr {

class BadUnitMover;
class GoodUnitMover;
class Building;

// The outcome controller of one level: won when every arsonist has fallen and no listed building
// burns, lost when the progress bar's budget runs out.
class FinishAction : public Component {
    HR_COMPONENT(FinishAction)
public:
    void OnEnable() override;
    void OnDisable() override;
    void RemoveUnit(BadUnitMover* badUnit);
    void CheckBuildingsForSafe();
    void ActivateWin();
    void ActivateLose();
    void Serialize(Archive& a) override;

    int badUnitsCount() const { return _badUnitsCount; }
    bool allUnitsDefeat() const { return _allUnitsDefeat; }

    Ref<GameObject> _winWindow;
    Ref<GameObject> _loseWindow;
    std::vector<Ref<GameObject>> _objectsForDisable;
    std::vector<Ref<BadUnitMover>> _badUnits;
    std::vector<Ref<GoodUnitMover>> _goodUnits;
    std::vector<Ref<Building>> _buildings;
    bool Once = false;

private:
    bool InTournament() const;
    void PayOutWin();
    void NoteWin();
    void LeaveLevelInTournament(const char* line);
    int _badUnitsCount = 0;
    bool _allUnitsDefeat = false;
    bool _winNoted = false;  // "level won" said since the level was shown
    std::vector<Subscription> _subscriptions;
};

}  // namespace hr
