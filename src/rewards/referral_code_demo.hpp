#pragma once
// The referral programme, begun: the login hands over the player's backend id, which is the
// player's own referral code, and the inventory is read. Looking for the referral badge, the
// redeem and referred groups and redeeming a friend's code are still to be built.
#include <string>
#include <vector>

#include "backend/backend_types.hpp"
#include "platform/component.hpp"

namespace hr {

class Text;

class ReferralCodeDemo : public Component {
    HR_COMPONENT(ReferralCodeDemo)
public:
    void Serialize(Archive& a) override;

    void OnLoginCallback(const LoginResult& result);
    void GetInventory();
    void OnGetInventoryCallback(const InventoryResult& result);
    void OnApiCallError(const BackendError& error);

    Ref<Text> myReferralCode;
    std::string referralCode;
    std::vector<InventoryItem> inventory;
};

}  // namespace hr
