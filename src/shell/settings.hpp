#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/component.hpp"

namespace hr {

class Button;
class Image;
class Vibrator;

// Vibration switch and the phone's vibrator (class-wide, kept for the whole run).
class PhoneVIbrateCustom {
public:
    static void Vibrate(int64_t milliseconds);
    static void EnableVibro() { _enabled = true; }
    static void DisableVibro() { _enabled = false; }
    static bool enabled() { return _enabled; }
    // Forgets the vibrator handle so the next pulse asks the bridge again (tests swap bridges).
    static void ResetForTests() {
        Vibrator_.reset();
        _enabled = true;
    }

private:
    static inline bool _enabled = true;
    static inline std::shared_ptr<class Vibrator> Vibrator_;
};

// The vibration entry point of gameplay; its object survives scene loads.
class VibroControl : public Component {
    HR_COMPONENT(VibroControl)
public:
    static inline Ref<VibroControl> Instance;
    static void Vibrate(float ms);
    void Awake() override;
};

class SettingsWindow : public Component {
    HR_COMPONENT(SettingsWindow)
public:
    void OpenWindow();
    void CloseWindow();
    void ChangeVolume();
    void ChangeVibro();
    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view m) override;

    Ref<Image> _soundButton, _vibroButton;
    std::string _enabledSoundSprite, _disabledSoundSprite, _enabledVibroSprite,
        _disabledVibroSprite;
    bool _volumeEnable = true;
    bool _vibroEnable = true;
};

class SettingsButton : public Component {
    HR_COMPONENT(SettingsButton)
public:
    void OpenWindow();
    void Serialize(Archive& a) override;
    bool CallMethod(std::string_view m) override;
    Ref<SettingsWindow> _settingsWindow;
    Ref<GameObject> _forDisable;
};

}  // namespace hr
