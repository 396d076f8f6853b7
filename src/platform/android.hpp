#pragma once
// The Android bridge: the phone services the game reaches on the current activity. The desktop
// build installs the nearest real thing; tests install recording fakes.
#include <cstdint>
#include <memory>
#include <vector>

namespace hr {

class Vibrator {
public:
    virtual ~Vibrator() = default;
    virtual void vibrate(int64_t milliseconds) = 0;
};

// Remembers every pulse; what tests install.
class RecordingVibrator : public Vibrator {
public:
    void vibrate(int64_t ms) override { pulses.push_back(ms); }
    std::vector<int64_t> pulses;
};

class AndroidBridge {
public:
    virtual ~AndroidBridge() = default;
    // The activity's getSystemService("vibrator").
    virtual std::shared_ptr<Vibrator> GetVibratorService() = 0;

    static AndroidBridge& Current();
    static void Install(std::unique_ptr<AndroidBridge> bridge);
};

// A bridge that hands out one given vibrator.
class SimpleAndroidBridge : public AndroidBridge {
public:
    explicit SimpleAndroidBridge(std::shared_ptr<Vibrator> v) : vibrator_(std::move(v)) {}
    std::shared_ptr<Vibrator> GetVibratorService() override { return vibrator_; }

private:
    std::shared_ptr<Vibrator> vibrator_;
};

}  // namespace hr
