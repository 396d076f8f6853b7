/*
 * Offers the player an older account found by the backend and carries out the choice.
 * LookForOlderPlayer leads to OnOlderPlayer, which fills the panel and stores the id in offered_;
 * the panel's two controls act on that id and do nothing while it is empty. Close ends an offer by
 * clearing the id and hiding the panel together.
 */
#include "backend/account_recovery.hpp"

#include "backend/backend_access.hpp"
#include "backend/backend_game_controller.hpp"
#include "platform/method_table.hpp"
#include "platform/platform.hpp"
#include "platform/ui.hpp"
#include "shell/toast.hpp"

namespace hr {

namespace {

constexpr const char* kNoName = "A player without a name";

// A currency that the map lacks counts as 0: with only BTC at 120 the text is "120 sats and 0
// ZLR".
std::string Balances(const VirtualCurrency& currency) {
    auto amount = [&](const char* code) {
        auto it = currency.find(code);
        return std::to_string(it == currency.end() ? 0 : it->second);
    };
    return amount("BTC") + " sats and " + amount("ZLR") + " ZLR";
}

}  // namespace

void AccountRecovery::Serialize(Archive& a) {
    a("TakeOverPanel", TakeOverPanel);
    a("OlderNameText", OlderNameText);
    a("OlderBalancesText", OlderBalancesText);
}

bool AccountRecovery::CallMethod(std::string_view method) {
    return CallFromTable<AccountRecovery>(
        *this, method,
        {{"TakeOver", &AccountRecovery::TakeOver}, {"KeepThisOne", &AccountRecovery::KeepThisOne}});
}

// The same handler serves a missing client and a failed request: BackendOf has already scheduled
// it when it returns null, so no else branch is needed.
void AccountRecovery::LookForOlderPlayer() {
    auto failed = [this](const BackendError& e) { OnNoOlderPlayer(e); };
    if (BackendClient* client = BackendOf(*this, failed))
        client->GetOlderPlayer(
            *this, [this](const OlderPlayer& older) { OnOlderPlayer(older); }, failed);
}

// An answer without an id is dropped before anything is shown, because TakeOver ignores an empty
// offered_ and the panel's buttons would be dead. The scene references are each checked, so a
// missing text or panel does not stop the offer from being recorded.
void AccountRecovery::OnOlderPlayer(const OlderPlayer& older) {
    if (older.playerId.empty()) {
        LogWarning("take over: the backend's answer names no player");
        return;
    }
    if (engine().prefs().GetString(kKeptKey) == older.playerId) {
        engine().Note("take over", "kept before");
        return;
    }
    offered_ = older.playerId;
    if (Text* t = OlderNameText.Get()) t->text = older.displayName.value_or(kNoName);
    if (Text* t = OlderBalancesText.Get()) t->text = Balances(older.virtualCurrency);
    if (GameObject* panel = TakeOverPanel.Get()) panel->SetActive(true);
    engine().Note("take over", "offered " + older.displayName.value_or(kNoName));
}

// Failures end in three ways: "no_recovery" is an ordinary answer and is only logged,
// "recovery_refused" is also shown to the player with the backend's message, and the rest stay in
// the log as warnings, since the player did not ask for this lookup.
void AccountRecovery::OnNoOlderPlayer(const BackendError& error) {
    if (error.error == "no_recovery") {
        LogInfo("take over: no other player holds this ZEBEDEE account");
        return;
    }
    LogWarning("take over: ", error.Report());
    if (error.error != "recovery_refused") return;
    engine().Note("take over", "refused: " + error.errorMessage);
    Tell(error.errorMessage);
}

// sending_ is set only once there is a client, and both outcomes, OnTakenOver and
// OnTakeOverFailed, clear it. A new path out of the request must do so too, or the button stays
// dead.
void AccountRecovery::TakeOver() {
    if (offered_.empty() || sending_) return;
    auto failed = [this](const BackendError& e) { OnTakeOverFailed(e); };
    BackendClient* client = BackendOf(*this, failed);
    if (!client) return;
    sending_ = true;
    engine().Note("take over", "sent");
    client->TakeOverPlayer(
        *this, offered_, [this](const OlderPlayer& older) { OnTakenOver(older); }, failed);
}

void AccountRecovery::OnTakenOver(const OlderPlayer& older) {
    sending_ = false;
    Close();
    engine().Note("take over", "taken " + older.displayName.value_or(kNoName));
    // This device is the older player's now: its login and start-up chain bring that player's
    // name, referral code and balances.
    if (BackendGameController* backend = BackendGameController::Instance.Get())
        backend->Login();
    else
        LogWarning("take over: no backend controller to log in again");
}

// The offer is closed on failure as well, so another try needs a new LookForOlderPlayer. Status 0
// stands for a request that got no answer, and gets a plain sentence in place of the technical
// one.
void AccountRecovery::OnTakeOverFailed(const BackendError& error) {
    sending_ = false;
    Close();
    LogWarning("take over: ", error.Report());
    engine().Note("take over", "refused: " + error.errorMessage);
    Tell(error.httpStatus == 0 ? "No connection to the game server." : error.errorMessage);
}

// The id must be saved before Close, which empties offered_. One id is stored, so keeping away
// from another player later replaces the first.
void AccountRecovery::KeepThisOne() {
    if (offered_.empty()) return;
    engine().prefs().SetString(kKeptKey, offered_);
    Close();
    engine().Note("take over", "kept this one");
}

void AccountRecovery::Close() {
    offered_.clear();
    if (GameObject* panel = TakeOverPanel.Get()) panel->SetActive(false);
}

void AccountRecovery::Tell(const std::string& message) {
    if (Toast* toast = Toast::Instance.Get())
        toast->ShowAndroidToastMessage(message, 1);
    else
        LogWarning("take over: no notice to show it: ", message);
}

}  // namespace hr
