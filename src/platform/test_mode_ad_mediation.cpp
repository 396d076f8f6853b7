/*
 * Plays the part of a rewarded advert SDK by queueing its answers against the frame count. Load
 * and show calls return at once and put a callback in pending_, which DeliverCompletions runs when
 * its frame has come. The set of loaded unit ids links the two calls: a delivered load adds an id,
 * and a show uses it up.
 */
#include "platform/test_mode_ad_mediation.hpp"

#include <algorithm>
#include <cctype>

#include "platform/app_settings.hpp"

namespace hr {

bool ValidMediationSdkKey(const std::string& key) {
    // The character is taken as unsigned because isalnum is undefined for negative values, which a
    // plain char can hold.
    return key.size() == 86 && std::all_of(key.begin(), key.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '-' || c == '_';
           });
}

bool ValidMediationAdUnitId(const std::string& id) {
    return id.size() == 16 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
               return std::isdigit(c) || (c >= 'a' && c <= 'f');
           });
}

AdMediation& AdMediation::Of(Engine& engine) {
    if (auto m = engine.system<AdMediation>()) return *m;
    auto own = std::make_unique<TestModeAdMediation>(
        engine, TestModeAdMediation::SettingsFrom(AppSettings::Of(engine)));
    return engine.AddSystem<AdMediation>(std::move(own));
}

TestModeMediationSettings TestModeAdMediation::SettingsFrom(const AppSettings& s) {
    TestModeMediationSettings t;
    t.fill = s.GetBool("mediation.fill", t.fill);
    // The cast cuts fractions before the floor applies, so 0.5 becomes 0 and then 1.
    t.loadFrames = std::max(1, int(s.GetNumber("mediation.loadFrames", t.loadFrames)));
    t.showFrames = std::max(1, int(s.GetNumber("mediation.showFrames", t.showFrames)));
    return t;
}

void TestModeAdMediation::Queue(int frames, std::function<void(RewardedAdListener*)> deliver) {
    Pending p{engine_.time().frameCount + uint64_t(std::max(0, frames)), seq_++,
              std::move(deliver)};
    // Keeps pending_ sorted by due frame, then by call order. With an answer due at 105 waiting, a
    // new one for 101 goes before it and a new one for 105 after it.
    auto at = std::upper_bound(pending_.begin(), pending_.end(), p, [](auto& a, auto& b) {
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    pending_.insert(at, std::move(p));
}

void TestModeAdMediation::LoadRewardedAd(const std::string& adUnitId) {
    loadRequests_.push_back({adUnitId, engine_.time().frameCount, engine_.time().time});
    if (!ValidMediationSdkKey(key_) || !ValidMediationAdUnitId(adUnitId)) {
        // A malformed key or id is answered without the loading delay, unlike a missing fill
        // below.
        Queue(0, [adUnitId](RewardedAdListener* l) {
            if (l) l->OnRewardedAdLoadFailed(adUnitId, kMediationInvalidConfiguration);
        });
        return;
    }
    if (!settings_.fill) {
        Queue(settings_.loadFrames, [adUnitId](RewardedAdListener* l) {
            if (l) l->OnRewardedAdLoadFailed(adUnitId, kMediationNoFill);
        });
        return;
    }
    Queue(settings_.loadFrames, [this, adUnitId](RewardedAdListener* l) {
        // The advert counts as ready only from delivery on, and before the listener hears, so its
        // handler can show it straight away.
        loaded_.insert(adUnitId);
        if (l) l->OnRewardedAdLoaded(adUnitId);
    });
}

void TestModeAdMediation::ShowRewardedAd(const std::string& adUnitId) {
    // The erase both tests for a loaded advert and spends it; another show of the same unit needs
    // a new load.
    if (!loaded_.erase(adUnitId)) {
        Queue(0, [adUnitId](RewardedAdListener* l) {
            if (l) l->OnRewardedAdDisplayFailed(adUnitId, kMediationNotReady);
        });
        return;
    }
    Queue(0, [adUnitId](RewardedAdListener* l) {
        if (!l) return;
        l->OnRewardedAdDisplayed(adUnitId);
        l->OnRewardedAdRevenuePaid(adUnitId);
    });
    Queue(settings_.showFrames, [adUnitId](RewardedAdListener* l) {
        if (!l) return;
        l->OnRewardedAdReceivedReward(adUnitId);
        // The listener may have been replaced or gone by now; a real SDK hides the advert anyway.
        l->OnRewardedAdHidden(adUnitId);
    });
}

void TestModeAdMediation::DeliverCompletions() {
    uint64_t now = engine_.time().frameCount;
    while (!pending_.empty() && pending_.front().due <= now) {
        // Taken out of the queue before it runs, since a handler that loads or shows again inserts
        // into pending_.
        Pending p = std::move(pending_.front());
        pending_.erase(pending_.begin());
        // Without a listener the notification is lost, as a real SDK's event with no handler;
        // the SDK's own state (a loaded advert) changes all the same.
        p.deliver(listener_.Get());
    }
}

}  // namespace hr
