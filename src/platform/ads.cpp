/*
 * Finds or creates the engine's ad network and turns the network's result codes into text. The
 * first call to Of with no network installed builds the test-mode one from the settings, and later
 * calls get that same object back. The Name overloads hold no state and hand back string literals,
 * so a caller may keep the pointer and must not free it.
 */
#include "platform/ads.hpp"

#include "platform/app_settings.hpp"
#include "platform/test_mode_ads.hpp"

namespace hr {

AdNetwork& AdNetwork::Of(Engine& engine) {
    // An installed network wins, so a replacement has to be added before the first call to Of.
    if (auto* n = engine.system<AdNetwork>()) return *n;
    auto network = std::make_unique<TestModeAdNetwork>(
        engine, TestModeAdNetwork::SettingsFrom(AppSettings::Of(engine)));
    // Added under the interface type, which is the type the lookup above asks for.
    return engine.AddSystem<AdNetwork>(std::move(network));
}

const char* Name(AdsInitializationError e) {
    switch (e) {
        case AdsInitializationError::Unknown:
            return "Unknown";
        case AdsInitializationError::InternalError:
            return "InternalError";
        case AdsInitializationError::InvalidArgument:
            return "InvalidArgument";
        case AdsInitializationError::AdBlockerDetected:
            return "AdBlockerDetected";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer. With no
    // default case, compilers can warn when a new enumerator lacks its name here.
    return "?";
}

const char* Name(AdsLoadError e) {
    switch (e) {
        case AdsLoadError::Unknown:
            return "Unknown";
        case AdsLoadError::InitializeFailed:
            return "InitializeFailed";
        case AdsLoadError::InternalError:
            return "InternalError";
        case AdsLoadError::InvalidArgument:
            return "InvalidArgument";
        case AdsLoadError::NoFill:
            return "NoFill";
        case AdsLoadError::Timeout:
            return "Timeout";
    }
    return "?";
}

const char* Name(AdsShowError e) {
    switch (e) {
        case AdsShowError::Unknown:
            return "Unknown";
        case AdsShowError::NotInitialized:
            return "NotInitialized";
        case AdsShowError::NotReady:
            return "NotReady";
        case AdsShowError::VideoPlayerError:
            return "VideoPlayerError";
        case AdsShowError::InvalidArgument:
            return "InvalidArgument";
        case AdsShowError::NoConnection:
            return "NoConnection";
        case AdsShowError::AlreadyShowing:
            return "AlreadyShowing";
        case AdsShowError::InternalError:
            return "InternalError";
    }
    return "?";
}

const char* Name(AdsShowCompletionState s) {
    switch (s) {
        case AdsShowCompletionState::Unknown:
            return "Unknown";
        case AdsShowCompletionState::Skipped:
            return "Skipped";
        case AdsShowCompletionState::Completed:
            return "Completed";
    }
    return "?";
}

}  // namespace hr
