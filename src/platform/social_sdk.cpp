/*
 * Answers initialisation requests at a later completions step and passes activations to the
 * analytics once initialised. Init queues the listeners, and DeliverCompletions settles the result
 * before it calls them.
 */
#include "platform/social_sdk.hpp"

#include "platform/analytics.hpp"
#include "platform/app_settings.hpp"
#include "platform/log.hpp"

namespace hr {

SocialSdk& SocialSdk::Of(Engine& engine) {
    if (auto* s = engine.system<SocialSdk>()) return *s;
    auto sdk = std::make_unique<TestModeSocialSdk>(engine);
    sdk->SetInitializes(AppSettings::Of(engine).GetBool("social.initializes", true));
    return engine.AddSystem<SocialSdk>(std::move(sdk));
}

void TestModeSocialSdk::Init(ListenerRef<SocialInitListener> onComplete) {
    // A further Init while others still wait moves the due frame for all of them.
    dueFrame_ = engine_.time().frameCount + 1;
    waiting_.push_back(std::move(onComplete));
}

void TestModeSocialSdk::ActivateApp() {
    if (!initialized_) {
        LogWarning("social SDK: activation before initialisation is ignored");
        return;
    }
    ++activations_;
    LogInfo("social SDK: app activated");
    Analytics::Of(engine_).RecordEvent("social_app_activated");
}

void TestModeSocialSdk::DeliverCompletions() {
    if (waiting_.empty() || engine_.time().frameCount < dueFrame_) return;
    initialized_ = initializes_;
    // The list is emptied first, so a listener may call Init again from its handler without
    // changing the vector being looped over.
    for (auto& l : std::exchange(waiting_, {}))
        if (auto* listener = l.Get()) listener->OnSocialSdkInitComplete();
}

}  // namespace hr
