/*
 * Awake activates the app at once if the SDK is already up; otherwise it registers itself as
 * listener, and the callback checks again because completion does not by itself mean success.
 */
#include "shell/social_sdk_initializer.hpp"

#include "platform/engine.hpp"
#include "platform/log.hpp"

namespace hr {

void SocialSdkInitializer::Awake() {
    SocialSdk& sdk = SocialSdk::Of(engine());
    if (sdk.isInitialized())
        sdk.ActivateApp();
    else
        sdk.Init(this);
}

void SocialSdkInitializer::OnSocialSdkInitComplete() {
    SocialSdk& sdk = SocialSdk::Of(engine());
    if (sdk.isInitialized())
        sdk.ActivateApp();
    else
        LogWarning("Failed to initialize the social network SDK");
}

}  // namespace hr
