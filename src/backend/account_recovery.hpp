#pragma once
// A player found again by the linked ZEBEDEE account (docs/economy.md). A browser may clear the
// game's storage, and with it the device identifier, a guest's only credential: the game then
// starts as a new guest. After each ZEBEDEE link this component asks the backend whether one
// older player holds the same account; its panel shows that player's name and balances with
// TAKE OVER and KEEP THIS ONE. Taken over, the device logs in again and plays as the older
// player; kept, the offer of that player does not come back on this device ("recoveryKept"). An
// account that several players hold is told with the backend's reason, and nothing is offered.
// It sits on the ZBD Login object, which lives for the whole run.
#include <string>

#include "backend/backend_types.hpp"
#include "platform/component.hpp"

namespace hr {

class Text;

class AccountRecovery : public Component {
    HR_COMPONENT(AccountRecovery)
public:
    // The older player this device kept away from, by id: its offer is not shown again.
    static constexpr const char* kKeptKey = "recoveryKept";

    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view method) override;

    // Asks for the older player of the account the player has just linked.
    void LookForOlderPlayer();
    void OnOlderPlayer(const OlderPlayer& older);
    void OnNoOlderPlayer(const BackendError& error);
    // The panel's two controls.
    void TakeOver();
    void KeepThisOne();
    void OnTakenOver(const OlderPlayer& older);
    void OnTakeOverFailed(const BackendError& error);

    // Scene values.
    Ref<GameObject> TakeOverPanel;
    Ref<Text> OlderNameText;
    Ref<Text> OlderBalancesText;

    // The player the panel shows; empty while none is offered.
    const std::string& offered() const { return offered_; }

private:
    void Close();
    void Tell(const std::string& message);

    std::string offered_;
    bool sending_ = false;  // a take-over is on its way: a second press sends nothing
};

}  // namespace hr
