#include "rewards/referral_code_demo.hpp"

#include "backend/backend_access.hpp"
#include "platform/platform.hpp"

namespace hr {

void ReferralCodeDemo::Serialize(Archive& a) {
    a("myReferralCode", myReferralCode);
}

void ReferralCodeDemo::OnLoginCallback(const LoginResult& result) {
    LogError("Login Successful. Welcome Player:", result.playerId, "!");
    LogError("Your friend referral code is: ", result.playerId);
    if (Text* t = myReferralCode.Get()) t->text = result.playerId;
    referralCode = result.playerId;
    GetInventory();
}

void ReferralCodeDemo::GetInventory() {
    LogInfo("Getting the player inventory...");
    auto failed = [this](const BackendError& e) { OnApiCallError(e); };
    if (BackendClient* client = BackendOf(*this, failed))
        client->GetUserInventory(
            *this, [this](const InventoryResult& r) { OnGetInventoryCallback(r); }, failed);
}

void ReferralCodeDemo::OnGetInventoryCallback(const InventoryResult& result) {
    LogInfo("Inventory retrieved. You have ", result.items.size(), " items.");
    inventory = result.items;
    auto points = result.virtualCurrency.find("PT");
    LogInfo("You have ", points == result.virtualCurrency.end() ? 0 : points->second, " Points.");
}

void ReferralCodeDemo::OnApiCallError(const BackendError& error) {
    LogError("HTTP:", error.httpStatus, "\n ERROR:", error.error, " -- ", error.errorMessage,
             "\n ");
}

}  // namespace hr
