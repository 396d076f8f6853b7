/*
 * Loads and shows interstitial and rewarded adverts through the engine's AdNetwork, and logs what
 * the network reports. Awake starts the network, and its completion callback asks for one advert
 * of each kind. After that, each show call is followed by a load of the same kind. This object
 * passes itself as the listener to every such call, so the results come back to its On... methods.
 */
#include "shell/ads_controller.hpp"

#include "platform/app_settings.hpp"
#include "platform/engine.hpp"
#include "platform/log.hpp"
#include "platform/method_table.hpp"
#include "prefs/sounds.hpp"
#include "platform/audio.hpp"

namespace hr {

namespace {
constexpr const char* kPrefix = "[Hoserush Ads] ";
}

void AdsController::Serialize(Archive& a) {
    // The keys are the names used in saved data, so their spelling must stay as it is. _gameId is
    // left out because InitializeAds reads it from the app settings.
    a("_testMode", _testMode);
    a("_androidAdUnitIdInterstatial", _androidAdUnitIdInterstatial);
    a("_androidAdUnitIdReward", _androidAdUnitIdReward);
}

// The strings are the names callers use. If a method is renamed in C++, its string must keep the
// old spelling.
bool AdsController::CallMethod(std::string_view m) {
    return CallFromTable<AdsController>(*this, m,
                                        {{"ShowAdInterstatial", &AdsController::ShowAdInterstatial},
                                         {"ShowRewardAd", &AdsController::ShowRewardAd},
                                         {"LoadInterstitial", &AdsController::LoadInterstitial},
                                         {"LoadRewardAd", &AdsController::LoadRewardAd}});
}

void AdsController::Awake() {
    // The latest controller to wake replaces any earlier one.
    Instance = this;
    InitializeAds();
}

void AdsController::InitializeAds() {
    _gameId = AppSettings::Of(engine()).GetString("ads.gameId");
    // When the network is already initialized, Initialize is skipped and so is its callback, so
    // loads for this controller then start from a Load or Show method.
    AdNetwork& network = AdNetwork::Of(engine());
    // Once per run: a controller made by a later scene load finds the network ready.
    if (!network.isInitialized() && network.isSupported())
        network.Initialize(_gameId, _testMode, this);
}

void AdsController::OnInitializationComplete() {
    LogInfo(kPrefix, "initialization complete");
    // The first loads wait for this callback because LoadInterstitial does nothing before the
    // network is initialized.
    LoadInterstitial();
    LoadRewardAd();
}

void AdsController::OnInitializationFailed(AdsInitializationError error,
                                           const std::string& message) {
    LogWarning(kPrefix, "initialization failed: ", Name(error), " - ", message);
}

void AdsController::LoadInterstitial() {
    LogInfo(kPrefix, "load requested: ", _androidAdUnitIdInterstatial);
    AdNetwork& network = AdNetwork::Of(engine());
    // An early request is dropped, not queued. The log then has "load requested" without "loading
    // started".
    if (!network.isInitialized()) return;
    network.Load(_androidAdUnitIdInterstatial, this);
    LogInfo(kPrefix, "loading started: ", _androidAdUnitIdInterstatial);
}

void AdsController::LoadRewardAd() {
    LogInfo(kPrefix, "load requested: ", _androidAdUnitIdReward);
    AdNetwork::Of(engine()).Load(_androidAdUnitIdReward, this);
}

void AdsController::ShowAdInterstatial() {
    LogInfo(kPrefix, "show requested: ", _androidAdUnitIdInterstatial);
    AdNetwork::Of(engine()).Show(_androidAdUnitIdInterstatial, this);
    // Each show asks for the next advert of its kind, so the next level end has one ready.
    LoadInterstitial();
}

void AdsController::ShowRewardAd() {
    LogInfo(kPrefix, "show requested: ", _androidAdUnitIdReward);
    AdNetwork::Of(engine()).Show(_androidAdUnitIdReward, this);
    // Asked for right after the show call and not in OnShowComplete, so a show that fails is
    // followed by a load too.
    LoadRewardAd();
}

void AdsController::OnAdLoaded(const std::string& adUnitId) {
    LogInfo(kPrefix, "loaded: ", adUnitId);
}

void AdsController::OnAdFailedToLoad(const std::string& adUnitId, AdsLoadError error,
                                     const std::string& message) {
    LogWarning(kPrefix, "failed to load ", adUnitId, ", ", Name(error), " - ", message);
}

void AdsController::OnShowFailure(const std::string& adUnitId, AdsShowError error,
                                  const std::string& message) {
    LogWarning(kPrefix, "show failed ", adUnitId, ": ", Name(error), " - ", message);
    // A failed show is also noted on the engine, while a failed load is only logged.
    engine().Note("advert show failed", adUnitId + " (" + Name(error) + ")");
}

void AdsController::OnShowStart(const std::string& adUnitId) {
    LogInfo(kPrefix, "show started: ", adUnitId);
    engine().Note("advert shown", adUnitId);
    // Both kinds of advert are shown with this object as listener, so both play this sound.
    engine().audio().Play(sounds::Advert);
}

void AdsController::OnShowClick(const std::string& adUnitId) {
    LogInfo(kPrefix, "show clicked: ", adUnitId);
    engine().Note("advert clicked", adUnitId);
}

// The state goes to the log only. The reward sound is chosen by the ad unit id.
void AdsController::OnShowComplete(const std::string& adUnitId, AdsShowCompletionState state) {
    LogInfo(kPrefix, "show complete: ", adUnitId, " ", Name(state));
    engine().Note("advert complete", adUnitId);
    // Nothing is granted here: the wheel pays its prize when it asks for the advert.
    if (adUnitId == _androidAdUnitIdReward) {
        LogInfo("This Regiion is for the Rewarded Ad");
        engine().audio().Play(sounds::Reward);
    }
}

}  // namespace hr
