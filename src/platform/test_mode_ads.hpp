#pragma once
// Our own ad network, in test mode: every advert is a test advert. It answers with the
// notifications a real network sends, at the completions step of a later frame, in the order the
// calls were made. Headless, a shown advert completes by itself after a fixed number of frames;
// in a window (SetClosedByPlayer) it stays on screen until the player closes it, which the close
// control allows once a short countdown of real time has run out.
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ads.hpp"

namespace hr {

class AppSettings;

struct TestModeAdSettings {
    bool supported = true;
    int initializeFrames = 1;
    int loadFrames = 30;
    int headlessShowFrames = 120;
    double closeAfterSeconds = 5;
};

class TestModeAdNetwork : public AdNetwork {
public:
    // From "ads.supported", "ads.loadFrames", "ads.headlessShowFrames", "ads.closeAfterSeconds".
    static TestModeAdSettings SettingsFrom(const AppSettings& settings);

    TestModeAdNetwork(Engine& engine, TestModeAdSettings settings)
        : engine_(engine), settings_(settings) {}

    bool isSupported() const override { return settings_.supported; }
    bool isInitialized() const override { return initialized_; }
    void Initialize(const std::string& gameId, bool testMode,
                    ListenerRef<AdsInitializationListener> listener) override;
    void Load(const std::string& adUnitId, ListenerRef<AdsLoadListener> listener) override;
    void Show(const std::string& adUnitId, ListenerRef<AdsShowListener> listener) override;
    void DeliverCompletions() override;

    void SetClosedByPlayer(bool byPlayer) { closedByPlayer_ = byPlayer; }
    // The switches, "supported" among them.
    TestModeAdSettings& settings() { return settings_; }
    bool IsLoaded(const std::string& adUnitId) const { return loaded_.count(adUnitId) != 0; }

    // The advert on screen, for the window that draws it.
    struct Showing {
        std::string adUnitId;
        uint64_t shownFrame = 0;
        double shownAt = 0;    // engine real time
        bool started = false;  // the show-start notification has gone out
    };
    const Showing* showing() const { return showing_ ? &*showing_ : nullptr; }
    // Real seconds until the close control may be used (0 once it may).
    double SecondsUntilClosable() const;
    // The player's close control; false (and nothing happens) during the countdown.
    bool Close();
    // The player pressed the advert itself.
    void Click();

private:
    struct Pending {
        uint64_t due;
        uint64_t seq;
        std::function<void()> deliver;
    };
    void Queue(int frames, std::function<void()> deliver);
    void Report(const std::string& event, const std::string& adUnitId);
    void Finish();

    Engine& engine_;
    TestModeAdSettings settings_;
    bool closedByPlayer_ = false;
    bool initialized_ = false;
    std::set<std::string> loaded_;
    std::vector<Pending> pending_;  // by due frame, then by call order
    uint64_t seq_ = 0;
    std::optional<Showing> showing_;
    ListenerRef<AdsShowListener> showListener_;
    bool closeRequested_ = false;
};

}  // namespace hr
