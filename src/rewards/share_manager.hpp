#pragma once
// Sharing the game through the phone's share sheet, and the invited-friends counter with its
// reward locks: a lock opens once "TotalInvited" reaches its threshold.
#include <string>
#include <string_view>
#include <vector>

#include "platform/component.hpp"

namespace hr {

class Text;
struct AndroidIntent;

// The values of android.content.Intent's constants that the share intents use.
inline constexpr const char* kActionSend = "android.intent.action.SEND";
inline constexpr const char* kExtraText = "EXTRA_TEXT";
inline constexpr const char* kExtraSubject = "EXTRA_SUBJECT";

// An ACTION_SEND intent of plain text with the given extras.
AndroidIntent SendIntent(std::vector<std::pair<std::string, std::string>> extras);

class ShareManager : public Component {
    HR_COMPONENT(ShareManager)
public:
    // Invited friends; nothing in the game writes it.
    static constexpr const char* kTotalInvited = "TotalInvited";

    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view method) override;

    void ShareBtn();
    void UpdateStatus();
    void ShareTextAndURL(const std::string& text, const std::string& url);

    // Scene values; `RewardSats` has a threshold for each lock, at the same position.
    std::vector<Ref<GameObject>> Locks;
    std::vector<int> RewardSats;
    Ref<Text> TotalInvitedTxt;
};

}  // namespace hr
