/*
 * Runs the referral screen from login to redemption. Start hides both groups; the login result
 * stores the player's code and asks for the inventory, and only the inventory's answer unlocks the
 * screen with the group that fits. A redeemed code brings granted items, which join the local
 * inventory and switch the screen to the referred group. The found-badge flag and the inventory
 * list are shared by both roads.
 */
#include "rewards/referral_code_demo.hpp"

#include "backend/backend_access.hpp"
#include "backend/backend_game_controller.hpp"
#include "backend/wallet_withdraw.hpp"
#include "platform/android.hpp"
#include "platform/method_table.hpp"
#include "platform/platform.hpp"
#include "rewards/referral_response.hpp"
#include "rewards/store_page.hpp"
#include "shell/panel_queue.hpp"

namespace hr {

namespace {
constexpr double kErrorSeconds = 3;

// An unset reference is passed over, so a scene may leave out a group or panel.
void SetShown(const Ref<GameObject>& object, bool shown) {
    if (GameObject* o = object.Get()) o->SetActive(shown);
}
}  // namespace

void ReferralCodeDemo::Serialize(Archive& a) {
    a("redeem", redeem);
    a("inputReferralCode", inputReferralCode);
    a("myReferralCode", myReferralCode);
    a("referredBy", referredBy);
    a("redeemGroup", redeemGroup);
    a("referredGroup", referredGroup);
    a("redeemedReferralPanel", redeemedReferralPanel);
    a("errorMsg", errorMsg);
    a("badgeName", badgeName);
}

// Only these two methods can be called by name; a further one needs its own row in the table.
bool ReferralCodeDemo::CallMethod(std::string_view method) {
    return CallFromTable(*this, method,
                         {{"OnRedeemClicked", &ReferralCodeDemo::OnRedeemClicked},
                          {"CopyToClipBoard", &ReferralCodeDemo::CopyToClipBoard}});
}

void ReferralCodeDemo::Start() {
    LockUI();
}

// ---- groups ----------------------------------------------------------------------------------

void ReferralCodeDemo::LockUI() {
    // Neither group is shown until the inventory has answered, since that decides which one
    // applies.
    HideRedeemGroup();
    HideReferredGroup();
    if (Button* b = redeem.Get()) b->interactable = false;
}

void ReferralCodeDemo::UnlockUI() {
    // The search has to come first: it sets the flag that the choice below reads.
    SearchForReferralBadge();
    if (wasReferralBageFound)
        ShowReferredGroup();
    else
        ShowRedeemGroup();
    if (Button* b = redeem.Get()) b->interactable = true;
}

// Both hide methods call this, and each show method hides the other group, so every change of
// group also closes the main referral panel.
void ReferralCodeDemo::HideReferralPanelMain() {
    // Through the queue: a referral panel still waiting for its turn is not opened later.
    if (BackendGameController* c = BackendGameController::Instance.Get())
        ClosePanel(c->panels(), c->ReferralPanelMain);
}

void ReferralCodeDemo::HideRedeemGroup() {
    SetShown(redeemGroup, false);
    HideReferralPanelMain();
}

void ReferralCodeDemo::HideReferredGroup() {
    SetShown(referredGroup, false);
    HideReferralPanelMain();
}

void ReferralCodeDemo::ShowRedeemGroup() {
    SetShown(redeemGroup, true);
    HideReferredGroup();
}

void ReferralCodeDemo::ShowReferredGroup() {
    SetShown(referredGroup, true);
    HideRedeemGroup();
}

// ---- login and inventory ---------------------------------------------------------------------

void ReferralCodeDemo::OnLoginCallback(const LoginResult& result) {
    LogError("Login Successful. Welcome Player:", result.playerId, "!");
    LogError("Your friend referral code is: ", result.playerId);
    if (Text* t = myReferralCode.Get()) t->text = result.playerId;
    // Kept apart from the label, because the invitation text is built from this copy even when the
    // scene has no label.
    referralCode = result.playerId;
    GetInventory();
}

void ReferralCodeDemo::GetInventory() {
    LogInfo("Getting the player inventory...");
    // One handler serves both cases: it is handed to BackendOf and to the request itself.
    auto failed = [this](const BackendError& e) { OnApiCallError(e); };
    if (BackendClient* client = BackendOf(*this, failed))
        client->GetUserInventory(
            *this, [this](const InventoryResult& r) { OnGetInventoryCallback(r); }, failed);
}

void ReferralCodeDemo::OnGetInventoryCallback(const InventoryResult& result) {
    LogInfo("Inventory retrieved. You have ", result.items.size(), " items.");
    // Replaces the whole list, so items added locally after a redemption give way to what the
    // backend reports.
    inventory = result.items;
    // A player with no "PT" entry is logged as having 0 points.
    auto points = result.virtualCurrency.find("PT");
    LogInfo("You have ", points == result.virtualCurrency.end() ? 0 : points->second, " Points.");
    UnlockUI();
}

// Sets the flag when the badge is found and never clears it, so a later inventory without the
// badge still leads to the referred group. The badge's annotation is the text shown as the
// referrer.
void ReferralCodeDemo::SearchForReferralBadge() {
    for (const InventoryItem& item : inventory) {
        if (item.itemId != badgeName) continue;
        wasReferralBageFound = true;
        if (Text* t = referredBy.Get()) t->text = item.annotation;
    }
}

// ---- redeeming -------------------------------------------------------------------------------

void ReferralCodeDemo::OnRedeemClicked() {
    RedeemReferralCode();
    RedeemReferralCodeFriend();
}

void ReferralCodeDemo::RedeemReferralCode() {
    LogInfo("REDEEMING...");
    InputField* input = inputReferralCode.Get();
    // Without an input field the request still goes out, with an empty code.
    FunctionRequest request{
        "RedeemReferral", nlohmann::ordered_json{{"referralCode", input ? input->text : ""}}, true};
    auto failed = [this](const BackendError& e) { OnApiCallError(e); };
    if (BackendClient* client = BackendOf(*this, failed))
        client->ExecuteFunction(
            *this, request, [this](const FunctionResult& r) { OnRedeemReferralCodeCallback(r); },
            failed);
}

// A second call about the friend is prepared by the original programme but never sent.
void ReferralCodeDemo::RedeemReferralCodeFriend() {
    LogInfo("referredFriends...");
}

void ReferralCodeDemo::OnRedeemReferralCodeCallback(const FunctionResult& result) {
    // An answer without a result ends here, with no message and no balance request.
    if (result.result.is_null()) return;
    // The balance is asked for before the answer is read, so a refusal refreshes it as well.
    if (WalletWithdraw* wallet = WalletWithdraw::Instance.Get()) wallet->GetBalance("BTC");
    Response response;
    // The two shapes of answer are told apart by trying: what reads as a Response is a refusal,
    // and anything else goes on as the list of granted items.
    if (ReadJson(result.result, response)) {
        ShowError(response.errorDetails);
        return;
    }
    ListGrantedItems(result);
}

void ReferralCodeDemo::ListGrantedItems(const FunctionResult& result) {
    std::vector<InventoryItem> granted;
    if (!ReadJson(result.result, granted)) {
        LogError("An error occured when attemtpting to deserialize the granted items.");
        return;
    }
    // An empty list is a valid answer that granted nothing; the groups stay as they are.
    if (granted.empty()) {
        LogInfo("No items granted.");
        return;
    }
    LogInfo("SUCCESS!...\nYou Just Recieved:");
    std::string list;
    for (const InventoryItem& item : granted) list += "\t " + item.displayName + " \n";
    // Added locally so that the search below can find a newly granted badge without another
    // inventory request.
    inventory.insert(inventory.end(), granted.begin(), granted.end());
    SearchForReferralBadge();
    ShowReferredGroup();
    if (BackendGameController* c = BackendGameController::Instance.Get()) c->GetPoint();
    SetShown(redeemedReferralPanel, true);
    LogInfo(list);
    for (const FunctionLogLine& line : result.logs) LogInfo(line.message);
}

// With messages at 0 s and 2 s, the first one's timer empties the line at 3 s, one second after
// the second message appeared.
void ReferralCodeDemo::ShowError(const std::string& message) {
    if (Text* t = errorMsg.Get()) t->text = message;
    // Each message clears the line 3 s after its own start, whatever came since.
    Invoke(kErrorSeconds, [this] {
        if (Text* t = errorMsg.Get()) t->text.clear();
    });
}

void ReferralCodeDemo::OnApiCallError(const BackendError& error) {
    // The client's errors carry no details list, so that part of the line stays empty.
    LogError(Cat("HTTP:", error.httpStatus), "\n ",
             Cat("ERROR:", error.error, " -- ", error.errorMessage), "\n ", "", "\n");
}

// ---- the own code ----------------------------------------------------------------------------

std::string ReferralCodeDemo::InvitationText() const {
    // The code is empty until the login result arrives, so a text built earlier has nothing after
    // "Referral code: ".
    return "Install Hoserush now and earn 50 satoshi! Use my referral code on sign up and claim "
           "reward.\nReferral code: " +
           referralCode + "\nAvailable now on Android: " + StorePage(kGamePackage) +
           "\nComing Soon on iOS";
}

void ReferralCodeDemo::CopyToClipBoard() {
    AndroidBridge::Current().SetClipboardText(InvitationText());
}

}  // namespace hr
