#pragma once
// The ad network as the game's components see it: initialise once per run, load an advert per ad
// unit, show a loaded one. Every answer comes later, on the main thread, at the completions
// step of a frame, through the listener the call named. The engine installs our own network in
// test mode (test_mode_ads.hpp) unless another one is installed first.
#include <string>

#include "platform/engine.hpp"
#include "platform/listener.hpp"

namespace hr {

enum class AdsInitializationError { Unknown, InternalError, InvalidArgument, AdBlockerDetected };
enum class AdsLoadError {
    Unknown,
    InitializeFailed,
    InternalError,
    InvalidArgument,
    NoFill,
    Timeout
};
enum class AdsShowError {
    Unknown,
    NotInitialized,
    NotReady,
    VideoPlayerError,
    InvalidArgument,
    NoConnection,
    AlreadyShowing,
    InternalError
};
enum class AdsShowCompletionState { Unknown, Skipped, Completed };

// The kinds' names, as log lines show them.
const char* Name(AdsInitializationError error);
const char* Name(AdsLoadError error);
const char* Name(AdsShowError error);
const char* Name(AdsShowCompletionState state);

class AdsInitializationListener {
public:
    virtual ~AdsInitializationListener() = default;
    virtual void OnInitializationComplete() = 0;
    virtual void OnInitializationFailed(AdsInitializationError error,
                                        const std::string& message) = 0;
};

class AdsLoadListener {
public:
    virtual ~AdsLoadListener() = default;
    virtual void OnAdLoaded(const std::string& adUnitId) = 0;
    virtual void OnAdFailedToLoad(const std::string& adUnitId, AdsLoadError error,
                                  const std::string& message) = 0;
};

class AdsShowListener {
public:
    virtual ~AdsShowListener() = default;
    virtual void OnShowFailure(const std::string& adUnitId, AdsShowError error,
                               const std::string& message) = 0;
    virtual void OnShowStart(const std::string& adUnitId) = 0;
    virtual void OnShowClick(const std::string& adUnitId) = 0;
    virtual void OnShowComplete(const std::string& adUnitId, AdsShowCompletionState state) = 0;
};

class AdNetwork : public EngineSystem {
public:
    // The engine's network; installs the test-mode one (configured from the settings) when
    // none is installed yet.
    static AdNetwork& Of(Engine& engine);

    // False on a device the network does not serve: it never initialises there.
    virtual bool isSupported() const = 0;
    virtual bool isInitialized() const = 0;
    virtual void Initialize(const std::string& gameId, bool testMode,
                            ListenerRef<AdsInitializationListener> listener) = 0;
    virtual void Load(const std::string& adUnitId, ListenerRef<AdsLoadListener> listener) = 0;
    // Showing an ad unit uses up its loaded advert; the next show needs another load.
    virtual void Show(const std::string& adUnitId, ListenerRef<AdsShowListener> listener) = 0;
};

}  // namespace hr
