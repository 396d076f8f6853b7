#pragma once
// The Android bridge: the phone services the game reaches on the current activity. The desktop
// build installs the nearest real thing; tests install recording fakes.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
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

// What the Android side throws (a package that is not installed, an activity that cannot start).
class AndroidException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An android.content.Intent: its action, data address (android.net.Uri.parse of it), MIME type
// and string extras; started through Intent.createChooser with `chooserTitle` when that is set.
struct AndroidIntent {
    std::string action;
    std::string data;
    std::string type;
    std::vector<std::pair<std::string, std::string>> extras;  // "EXTRA_TEXT", "EXTRA_SUBJECT"
    std::string chooserTitle;
};

class AndroidBridge {
public:
    virtual ~AndroidBridge() = default;
    // The activity's getSystemService("vibrator").
    virtual std::shared_ptr<Vibrator> GetVibratorService() = 0;
    // getPackageManager().getPackageInfo(package, 0): the package's text form, or an
    // AndroidException when the phone does not have it.
    virtual std::string GetPackageInfo(const std::string& package) {
        throw AndroidException("NameNotFoundException: " + package);
    }
    // startActivity on the current activity.
    virtual void StartActivity(const AndroidIntent& /*intent*/) {}
    // The phone's clipboard.
    virtual void SetClipboardText(const std::string& /*text*/) {}
    virtual std::string GetClipboardText() { return {}; }

    static AndroidBridge& Current();
    static void Install(std::unique_ptr<AndroidBridge> bridge);
};

// Remembers what the game asked of the phone; the packages it "has" are set by the test.
class RecordingAndroidBridge : public AndroidBridge {
public:
    std::shared_ptr<Vibrator> GetVibratorService() override { return vibrator; }
    std::string GetPackageInfo(const std::string& package) override {
        for (const auto& p : installed)
            if (p == package) return "PackageInfo{" + package + "}";
        throw AndroidException("NameNotFoundException: " + package);
    }
    void StartActivity(const AndroidIntent& intent) override { started.push_back(intent); }
    void SetClipboardText(const std::string& text) override { clipboard = text; }
    std::string GetClipboardText() override { return clipboard; }

    std::shared_ptr<RecordingVibrator> vibrator = std::make_shared<RecordingVibrator>();
    std::vector<std::string> installed;
    std::vector<AndroidIntent> started;
    std::string clipboard;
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
