#include "level/finish_action.hpp"

#include "backend/backend_game_controller.hpp"
#include "backend/wallet_withdraw.hpp"
#include "firefighting/building.hpp"
#include "level/level_loader.hpp"
#include "platform/platform.hpp"
#include "shell/ads_controller.hpp"
#include "prefs/keys.hpp"
#include "prefs/sounds.hpp"
#include "units/bad_unit_mover.hpp"
#include "units/good_unit_mover.hpp"

namespace hr {

namespace {
constexpr int kWinBonusCoins = 250;

// A level's end credits one token, won or lost.
void CreditLevelToken() {
    if (WalletWithdraw* wallet = WalletWithdraw::Instance.Get())
        wallet->UpdateBalance(keys::ZLR, 1, "Add Zelnar");
    else
        LogWarning("no WalletWithdraw: the level's token is not credited");
}

void RequestInterstitial() {
    if (AdsController* ads = AdsController::Instance.Get())
        ads->ShowAdInterstatial();
    else
        LogWarning("no AdsController: the level ends without an advert");
}
}  // namespace

void FinishAction::Serialize(Archive& a) {
    a("_winWindow", _winWindow);
    a("_loseWindow", _loseWindow);
    a("_objectsForDisable", _objectsForDisable);
    a("_badUnits", _badUnits);
    a("_goodUnits", _goodUnits);
    a("_buildings", _buildings);
}

void FinishAction::OnEnable() {
    _winNoted = false;  // a level shown again can be won again
    _badUnitsCount = int(_badUnits.size());
    for (auto& u : _badUnits)
        if (BadUnitMover* unit = u.Get())
            _subscriptions.push_back(
                unit->Died.Subscribe([this](BadUnitMover* fallen) { RemoveUnit(fallen); }));
    for (auto& b : _buildings)
        if (Building* building = b.Get())
            _subscriptions.push_back(
                building->FireStopped.Subscribe([this] { CheckBuildingsForSafe(); }));
}

void FinishAction::OnDisable() {
    _subscriptions.clear();
}

bool FinishAction::InTournament() const {
    return engine().prefs().GetInt(keys::IsInTournament, 0) == 1;
}

void FinishAction::RemoveUnit(BadUnitMover* badUnit) {
    GoodUnitMover* first = _goodUnits.empty() ? nullptr : _goodUnits.front().Get();
    if (first && badUnit) {
        GameObject* original = first->gameObject();
        GameObject* copy =
            engine().Instantiate(original, original->parent(), badUnit->gameObject()->position(),
                                 badUnit->gameObject()->rotation());
        _goodUnits.emplace_back(copy->GetComponent<GoodUnitMover>());
    } else {
        LogError("level '", gameObject()->name,
                 "' has no civilian to stand in for a fallen arsonist");
    }
    _badUnitsCount -= 1;
    LogInfo("arsonists left: ", _badUnitsCount);
    if (_badUnitsCount <= 0) {
        _allUnitsDefeat = true;
        CheckBuildingsForSafe();
    }
}

void FinishAction::CheckBuildingsForSafe() {
    size_t safe = 0;
    for (auto& b : _buildings)
        if (b && !b->IsFired()) ++safe;
    if (safe == _buildings.size() && _allUnitsDefeat) Invoke(2.0, [this] { ActivateWin(); });
}

void FinishAction::LeaveLevelInTournament(const char* line) {
    // A win still on its way (two checks passed, or a loss came first) belongs to the showing
    // that ends here; running it would skip the next level.
    CancelInvokes();
    LogError(line);
    LevelLoader* loader = LevelLoader::Instance.Get();
    if (!loader) {
        LogError("no level loader to move on to the next level");
        return;
    }
    int current = loader->currentLevel();
    if (current >= 0 && size_t(current) < loader->levels().size())
        if (Level* level = loader->levels()[size_t(current)].Get())
            level->gameObject()->SetActive(false);
    loader->LoadNextLevel();
}

// Two passing checks run the win twice; the player won once, so the log says so once.
void FinishAction::NoteWin() {
    if (_winNoted) return;
    _winNoted = true;
    engine().Note("level won", gameObject()->name);
}

void FinishAction::ActivateWin() {
    NoteWin();
    if (InTournament()) {
        LeaveLevelInTournament("New level starts");
        return;
    }
    for (auto& u : std::vector<Ref<GoodUnitMover>>(_goodUnits))
        if (u) u->StartWinMovement();
    for (auto& o : _objectsForDisable)
        if (o) o->SetActive(false);
    if (_winWindow) _winWindow->SetActive(true);
    engine().audio().Play(sounds::Win);
    PayOutWin();
}

void FinishAction::PayOutWin() {
    // Once per level object: a second run of the win shows another advert but pays nothing.
    if (!Once) {
        Preferences& prefs = engine().prefs();
        prefs.SetInt(keys::TotalCoins, prefs.GetInt(keys::TotalCoins, 0) + kWinBonusCoins);
        const int coins = prefs.GetInt(keys::TotalCoins, 0);
        engine().Note("coins", std::to_string(coins));
        if (BackendGameController* backend = BackendGameController::Instance.Get())
            backend->CheckHighScore(coins);
        else
            LogWarning("no backend controller: the high score ", coins, " is not reported");
        CreditLevelToken();
        Once = true;
    }
    RequestInterstitial();
}

void FinishAction::ActivateLose() {
    if (InTournament()) {
        engine().Note("level lost", gameObject()->name);
        LeaveLevelInTournament("Level starts again");
        return;
    }
    engine().Note("level lost", gameObject()->name);
    for (auto& u : std::vector<Ref<GoodUnitMover>>(_goodUnits))
        if (u) u->StartLoseMovement();
    for (auto& u : _badUnits)
        if (u) u->StartWinMovement();  // fallen arsonists read as null and are skipped
    for (auto& o : _objectsForDisable)
        if (o) o->SetActive(false);
    if (_loseWindow) _loseWindow->SetActive(true);
    engine().audio().Play(sounds::Lose);
    // The progress bar reports a loss once in its life, so nothing guards this credit.
    CreditLevelToken();
    RequestInterstitial();
}

}  // namespace hr
