#pragma once
// The referral programme. The player's backend id is their own referral code; the login hands
// it over and the inventory is read. A player without the referral badge may redeem a friend's
// code (the redeem group); one with it sees who referred them (the referred group). The own
// code goes to the clipboard inside an invitation text.
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend_types.hpp"
#include "platform/component.hpp"

namespace hr {

class Button;
class InputField;
class Text;

class ReferralCodeDemo : public Component {
    HR_COMPONENT(ReferralCodeDemo)
public:
    void Start() override;
    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view method) override;

    void OnLoginCallback(const LoginResult& result);
    void OnRedeemClicked();
    void CopyToClipBoard();
    // The invitation text with the player's own code, as it goes to the clipboard.
    std::string InvitationText() const;

    void GetInventory();
    void OnGetInventoryCallback(const InventoryResult& result);
    void SearchForReferralBadge();
    void RedeemReferralCode();
    void RedeemReferralCodeFriend();
    void OnRedeemReferralCodeCallback(const FunctionResult& result);
    void OnApiCallError(const BackendError& error);
    void ShowError(const std::string& message);
    void LockUI();
    void UnlockUI();
    void ShowRedeemGroup();
    void HideRedeemGroup();
    void ShowReferredGroup();
    void HideReferredGroup();

    // Scene values.
    Ref<Button> redeem;
    Ref<InputField> inputReferralCode;
    Ref<Text> myReferralCode;
    Ref<Text> referredBy;
    Ref<GameObject> redeemGroup;
    Ref<GameObject> referredGroup;
    Ref<GameObject> redeemedReferralPanel;
    Ref<Text> errorMsg;
    std::string badgeName = "referralBadge";

    std::string referralCode;
    std::vector<InventoryItem> inventory;
    bool wasReferralBageFound = false;

private:
    void HideReferralPanelMain();
    void ListGrantedItems(const FunctionResult& result);
};

}  // namespace hr
