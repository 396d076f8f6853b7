/*
 * Keeps the menu header in step with the preference store by polling it, so a new balance appears
 * at the next frame without a notification. Awake publishes the instance through which the balance
 * controller also reaches the two text fields. The buttons arrive by name through CallMethod and
 * pass through Controller(), which turns a missing backend controller into a warning.
 */
#include "backend/fetch_balance.hpp"

#include "backend/backend_game_controller.hpp"
#include "backend/wallet_withdraw.hpp"
#include "platform/method_table.hpp"
#include "platform/platform.hpp"
#include "prefs/keys.hpp"

namespace hr {

void fetchBalance::Serialize(Archive& a) {
    a("MenuSatValueTxt", MenuSatValueTxt);
    a("MenuSentValueTxt", MenuSentValueTxt);
}

bool fetchBalance::CallMethod(std::string_view method) {
    return CallFromTable<fetchBalance>(*this, method,
                                       {{"RedeemPanel", &fetchBalance::RedeemPanel},
                                        {"LuckyPanel", &fetchBalance::LuckyPanel},
                                        {"SharePanel", &fetchBalance::SharePanel},
                                        {"LeaderboardPanel", &fetchBalance::LeaderboardPanel}});
}

void fetchBalance::Awake() {
    _animator = GetComponent<Animator>();
    instance = this;
}

void fetchBalance::Start() {
    updateHeaderScores();
}

void fetchBalance::Update() {
    updateHeaderScores();
}

// A missing text or animator is skipped by itself, but without a backend controller nothing is
// refreshed. That lookup does not go through Controller(), which would log a warning every frame.
void fetchBalance::updateHeaderScores() {
    BackendGameController* backend = BackendGameController::Instance.Get();
    if (!backend) return;
    Preferences& prefs = engine().prefs();
    if (Text* t = MenuSatValueTxt.Get()) t->text = BalanceText(prefs.GetFloat(keys::BTC, 0));
    if (Text* t = MenuSentValueTxt.Get()) t->text = BalanceText(prefs.GetFloat(keys::ZLR, 0));
    // The animation follows the controller's own total, not the stored balance printed above.
    if (Animator* a = _animator.Get()) a->SetEnabled(backend->Totalsats > 0);
}

namespace {
BackendGameController* Controller() {
    BackendGameController* c = BackendGameController::Instance.Get();
    if (!c) LogWarning("the header's button needs the backend controller, and there is none");
    return c;
}
}  // namespace

void fetchBalance::RedeemPanel() {
    if (auto* c = Controller()) c->OpenWithdrawPanel();
}

void fetchBalance::LuckyPanel() {
    if (auto* c = Controller()) c->OpenLuckyWheelPanel();
}

void fetchBalance::SharePanel() {
    if (auto* c = Controller()) c->OpenSharePanel();
}

void fetchBalance::LeaderboardPanel() {
    if (auto* c = Controller()) c->OpenLeaderboardPanel();
}

}  // namespace hr
