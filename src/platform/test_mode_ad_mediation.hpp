#pragma once
// Our own ad mediation SDK, in test mode: it serves test adverts only and answers as a real SDK
// does, at the completions step of a later frame, in the order the calls were made. A load
// fails while the SDK key or the unit id is malformed, or while `fill` is off (a network with
// nothing to show); a shown advert is displayed, rewards and hides by itself frames later.
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/ad_mediation.hpp"

namespace hr {

class AppSettings;

struct TestModeMediationSettings {
    bool fill = true;
    int loadFrames = 30;
    int showFrames = 120;
};

class TestModeAdMediation : public AdMediation {
public:
    // From "mediation.fill", "mediation.loadFrames", "mediation.showFrames".
    static TestModeMediationSettings SettingsFrom(const AppSettings& settings);

    TestModeAdMediation(Engine& engine, TestModeMediationSettings settings)
        : engine_(engine), settings_(settings) {}

    void SetSdkKey(const std::string& key) override { key_ = key; }
    void SetRewardedAdListener(ListenerRef<RewardedAdListener> listener) override {
        listener_ = listener;
    }
    void LoadRewardedAd(const std::string& adUnitId) override;
    bool IsRewardedAdReady(const std::string& adUnitId) const override {
        return loaded_.count(adUnitId) != 0;
    }
    void ShowRewardedAd(const std::string& adUnitId) override;
    void DeliverCompletions() override;

    TestModeMediationSettings& settings() { return settings_; }
    // Loads asked for so far, with the frame each was asked in.
    struct LoadRequest {
        std::string adUnitId;
        uint64_t frame;
        double gameTime;
    };
    const std::vector<LoadRequest>& loadRequests() const { return loadRequests_; }

private:
    struct Pending {
        uint64_t due;
        uint64_t seq;
        std::function<void(RewardedAdListener*)> deliver;
    };
    void Queue(int frames, std::function<void(RewardedAdListener*)> deliver);

    Engine& engine_;
    TestModeMediationSettings settings_;
    std::string key_;
    ListenerRef<RewardedAdListener> listener_;
    std::set<std::string> loaded_;
    std::vector<Pending> pending_;
    uint64_t seq_ = 0;
    std::vector<LoadRequest> loadRequests_;
};

}  // namespace hr
