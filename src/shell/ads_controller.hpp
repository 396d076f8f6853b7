#pragma once
// Drives the ad network: initialises it once per run, keeps one interstitial and one rewarded
// advert loaded, and shows them on request. Every notification only logs (and marks the
// moments a headless run prints); a failure never stops the game.
#include <string>

#include "platform/ads.hpp"
#include "platform/component.hpp"

namespace hr {

class AdsController : public Component,
                      public AdsInitializationListener,
                      public AdsLoadListener,
                      public AdsShowListener {
    HR_COMPONENT(AdsController)
public:
    // The most recently created controller.
    static inline Ref<AdsController> Instance;

    void Awake() override;
    void InitializeAds();
    void LoadInterstitial();
    void LoadRewardAd();
    void ShowAdInterstatial();
    void ShowRewardAd();

    void OnInitializationComplete() override;
    void OnInitializationFailed(AdsInitializationError error, const std::string& message) override;
    void OnAdLoaded(const std::string& adUnitId) override;
    void OnAdFailedToLoad(const std::string& adUnitId, AdsLoadError error,
                          const std::string& message) override;
    void OnShowFailure(const std::string& adUnitId, AdsShowError error,
                       const std::string& message) override;
    void OnShowStart(const std::string& adUnitId) override;
    void OnShowClick(const std::string& adUnitId) override;
    void OnShowComplete(const std::string& adUnitId, AdsShowCompletionState state) override;

    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view method) override;

    bool _testMode = true;
    std::string _gameId;  // the deployment's game id ("ads.gameId"), set when initialising
    std::string _androidAdUnitIdInterstatial = "Interstitial_Android";
    std::string _androidAdUnitIdReward = "Rewarded_Android";
};

}  // namespace hr
