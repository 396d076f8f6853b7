#pragma once
// Starts the social network's SDK and reports each activation of the app to it.
#include "platform/component.hpp"
#include "platform/social_sdk.hpp"

namespace hr {

class SocialSdkInitializer : public Component, public SocialInitListener {
    HR_COMPONENT(SocialSdkInitializer)
public:
    void Awake() override;
    void OnSocialSdkInitComplete() override;
};

}  // namespace hr
