/*
 * Runs the wallet screen: enabling it brings up the withdraw form, and AmountValidate checks the
 * typed amount before handing over to the withdrawal object. The panels are switched as a group,
 * so opening the screen always starts from the same state.
 */
#include "wallet/main_script_zelnar_wallet.hpp"

#include "backend/backend_game_controller.hpp"
#include "backend/wallet_withdraw.hpp"
#include "platform/engine.hpp"
#include "platform/log.hpp"
#include "platform/method_table.hpp"
#include "platform/ui.hpp"
#include "wallet/amount_check.hpp"
#include "wallet/mithdraw.hpp"
#include "wallet/withdraw_panel_ui.hpp"

namespace hr {

namespace {
constexpr double kErrorSeconds = 1.5;

// Panels left unassigned in the scene are skipped.
void Show(const Ref<GameObject>& object, bool shown) {
    if (GameObject* o = object.Get()) o->SetActive(shown);
}
}  // namespace

void MainScriptZelnarWallet::OnEnable() {
    engine().SetTimeScale(1);
    OnStartReset();
}

void MainScriptZelnarWallet::Serialize(Archive& a) {
    a("withdrawPanel", withdrawPanel);
    a("messagePanel", messagePanel);
    a("installPanel", installPanel);
    a("errorMessage", errorMessage);
    a("withdrawlAmountInput", withdrawlAmountInput);
    a("dropDownCurrencyText", dropDownCurrencyText);
    a("withdrawlObject", withdrawlObject);
}

bool MainScriptZelnarWallet::CallMethod(std::string_view method) {
    // The scene calls these methods by name, so the texts must stay as its data has them.
    return CallFromTable<MainScriptZelnarWallet>(
        *this, method,
        {{"AmountValidate", &MainScriptZelnarWallet::AmountValidate},
         {"OnStartReset", &MainScriptZelnarWallet::OnStartReset},
         {"DisableAllPanel", &MainScriptZelnarWallet::DisableAllPanel},
         {"DisableErrorMessage", &MainScriptZelnarWallet::DisableErrorMessage}});
}

void MainScriptZelnarWallet::OnStartReset() {
    Show(withdrawPanel, true);
    Show(messagePanel, false);
    Show(installPanel, false);
}

void MainScriptZelnarWallet::DisableAllPanel() {
    Show(withdrawPanel, false);
    Show(messagePanel, false);
    Show(installPanel, false);
    // Switching off the script's own object means the next opening runs OnEnable, which restores
    // the form.
    gameObject()->SetActive(false);
}

void MainScriptZelnarWallet::DisableErrorMessage() {
    if (Text* t = errorMessage.Get()) t->gameObject()->SetActive(false);
}

void MainScriptZelnarWallet::AmountValidate() {
    const InputField* input = withdrawlAmountInput.Get();
    std::string text = input ? input->text : std::string();
    // Any other caption, or none, is treated as sats.
    bool tokens = SelectedOption(dropDownCurrencyText.Get()) == "ZLR";
    WalletWithdraw* wallet = WalletWithdraw::Instance.Get();
    BackendGameController* backend = BackendGameController::Instance.Get();
    // Without a wallet or backend the balance counts as 0, so every positive amount is refused as
    // too high.
    AmountCheck check = ValidateWithdrawAmount(text, tokens, wallet ? wallet->zelnarAmount : 0,
                                               backend ? backend->Totalsats : 0);
    if (!check.ok()) {
        LogInfo("wallet amount refused: ", check.error);
        if (Text* t = errorMessage.Get()) {
            t->text = check.error;
            t->gameObject()->SetActive(true);
        }
        Invoke(kErrorSeconds, [this] { DisableErrorMessage(); });
        return;
    }
    // Written only for an accepted amount and before the hand-over; a refused one leaves the
    // previous values in place.
    isSatSelected = !tokens;
    transactedAmount = check.amount;
    if (mithdraw* w = withdrawlObject.Get()) w->CheckWalletApp();
}

}  // namespace hr
