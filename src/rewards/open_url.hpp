#pragma once
// A follow link (a social page). Opening a rewarding link pays 10 sats once on this device: the
// reward goes out at the next change of the application's focus, which opening the address
// normally causes, and the link's own address is the preference that remembers it was paid.
#include <string>
#include <string_view>

#include "platform/component.hpp"

namespace hr {

class BackendGameController;

class OpenUrl : public Component {
    HR_COMPONENT(OpenUrl)
public:
    static constexpr int kReward = 10;

    void Awake() override;
    void OnApplicationFocus(bool focused) override;
    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view method) override;

    void VisitUrl();
    void MoreGamesLink();
    void Follow();

    // Scene values.
    std::string url;
    bool isRewarding = false;
    std::string moreGamesURL;
    Ref<GameObject> checkImage;
    std::string followString;

    bool isVisiting = false;

private:
    bool Rewarded();
    Ref<BackendGameController> _backendGameController;
};

}  // namespace hr
