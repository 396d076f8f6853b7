/*
 * Sends a withdrawal from the form to the wallet app. WithdrawBTN reads the currency and the
 * amount from the shared WithdrawPanelUI, asks Android whether the app is there, and then either
 * starts it with a deep link or swaps the form for the install panel. The dropdown and amount
 * handlers only write to the log.
 */
#include "wallet/withdraw.hpp"

#include "platform/android.hpp"
#include "platform/log.hpp"
#include "platform/method_table.hpp"
#include "platform/ui.hpp"
#include "wallet/amount_check.hpp"
#include "wallet/wallet_links.hpp"
#include "wallet/withdraw_panel_ui.hpp"

namespace hr {

void Withdraw::OnEnable() {
    WithdrawPanelUI* ui = WithdrawPanelUI::instance.Get();
    Dropdown* dropdown = ui ? ui->dropdown.Get() : nullptr;
    // The subscription is made only if the form's instance and dropdown exist by now; otherwise
    // selections go unlogged until this component is enabled again.
    if (!dropdown) return;
    _dropdownChanged = dropdown->onValueChanged.Subscribe(
        [this, dropdown](int) { DropdownValueChanged(*dropdown); });
}

void Withdraw::OnDisable() {
    _dropdownChanged.Reset();
}

void Withdraw::Serialize(Archive& a) {
    a("InstallPanel", InstallPanel);
    a("WithdrawPanel", WithdrawPanel);
}

bool Withdraw::CallMethod(std::string_view method) {
    return CallFromTable<Withdraw>(*this, method, {{"WithdrawBTN", &Withdraw::WithdrawBTN}});
}

void Withdraw::DropdownValueChanged(const Dropdown& dropdown) {
    LogInfo("Selected: ", SelectedOption(&dropdown));
}

void Withdraw::InputFieldValueChanged(const InputField& inputField) {
    WithdrawPanelUI* ui = WithdrawPanelUI::instance.Get();
    if (!ui || ui->SelectedCurrency() != "SATS" || inputField.text.empty()) return;
    // The order picks the message: a text that reads as a whole number is not tried as a decimal.
    if (auto whole = ParseWholeInt(inputField.text))
        LogInfo("Input is an integer: ", *whole);
    else if (auto decimal = ParseFloatText(inputField.text))
        LogError("Input is a decimal: ", FloatText(*decimal));
    else
        LogError("Invalid input");
}

bool Withdraw::IsAppInstalledAndroid(const std::string& packageName) {
    try {
        // Android answers a query for a missing package with an exception, so the catch below is
        // the ordinary "not installed" answer and not a failure.
        LogInfo(AndroidBridge::Current().GetPackageInfo(packageName));
        return true;
    } catch (const AndroidException& e) {
        LogInfo(e.what());
        return false;
    }
}

void Withdraw::OpenURL(const std::string& action, const std::string& uri) {
    AndroidBridge::Current().StartActivity(AndroidIntent{action, uri, {}, {}, {}});
}

void Withdraw::WithdrawBTN() {
    WithdrawPanelUI* ui = WithdrawPanelUI::instance.Get();
    if (!ui) {
        LogError("Withdraw: no WithdrawPanelUI in the scene");
        return;
    }
    // Its result does not stop the press: an amount logged as invalid is still handed on as typed.
    if (const InputField* field = ui->inputField.Get()) InputFieldValueChanged(*field);
    LogInfo("Package response: ", IsAppInstalledAndroid(kWalletPackage) ? "True" : "False");
    std::string currency = ui->SelectedCurrency();
    std::string amount = ui->AmountText();
    LogInfo("Currency: ", currency, " Amount: ", amount);
    // Checked before the intent is started, since starting an activity that no app offers fails on
    // Android.
    if (!IsAppInstalledAndroid(kWalletPackage)) {
        if (GameObject* install = InstallPanel.Get()) install->SetActive(true);
        if (GameObject* form = WithdrawPanel.Get()) form->SetActive(false);
        return;
    }
    OpenURL(kWalletWithdrawAction, WalletAppDeepLink(amount, currency));
}

}  // namespace hr
