#pragma once
// The ad mediation SDK as the game's components see it: an SDK key, rewarded adverts loaded by
// ad unit id, and one listener that hears every rewarded-advert notification. Answers come at
// the completions step of a later frame, never inside the call. The engine installs our own
// test-mode SDK (test_mode_ad_mediation.hpp) unless another one is installed first.
#include <string>

#include "platform/engine.hpp"
#include "platform/listener.hpp"

namespace hr {

class RewardedAdListener {
public:
    virtual ~RewardedAdListener() = default;
    virtual void OnRewardedAdLoaded(const std::string& adUnitId) = 0;
    virtual void OnRewardedAdLoadFailed(const std::string& adUnitId, int errorCode) = 0;
    virtual void OnRewardedAdDisplayed(const std::string& adUnitId) = 0;
    virtual void OnRewardedAdDisplayFailed(const std::string& adUnitId, int errorCode) = 0;
    virtual void OnRewardedAdClicked(const std::string& adUnitId) = 0;
    virtual void OnRewardedAdHidden(const std::string& adUnitId) = 0;
    virtual void OnRewardedAdReceivedReward(const std::string& adUnitId) = 0;
    virtual void OnRewardedAdRevenuePaid(const std::string& adUnitId) = 0;
};

// The SDK's error codes that its load and display failures carry.
enum AdMediationError : int {
    kMediationNoFill = 204,
    kMediationInvalidConfiguration = -5001,
    kMediationNotReady = -24,
};

class AdMediation : public EngineSystem {
public:
    // The engine's SDK; installs the test-mode one (configured from the settings) when none is
    // installed yet.
    static AdMediation& Of(Engine& engine);

    virtual void SetSdkKey(const std::string& key) = 0;
    // The one listener of rewarded adverts; a later call replaces it.
    virtual void SetRewardedAdListener(ListenerRef<RewardedAdListener> listener) = 0;
    virtual void LoadRewardedAd(const std::string& adUnitId) = 0;
    virtual bool IsRewardedAdReady(const std::string& adUnitId) const = 0;
    virtual void ShowRewardedAd(const std::string& adUnitId) = 0;
};

// Well-formed deployment values: an 86-character key of letters, digits, "-" and "_"; a unit id
// of 16 lower-case hexadecimal digits.
bool ValidMediationSdkKey(const std::string& key);
bool ValidMediationAdUnitId(const std::string& adUnitId);

}  // namespace hr
