#pragma once
// The social network's SDK: initialised once per run, then told each time the app is activated.
// Our test-mode one initialises a frame later (or fails, by its switch) and hands each activation
// to the analytics.
#include "platform/engine.hpp"
#include "platform/listener.hpp"

namespace hr {

class SocialInitListener {
public:
    virtual ~SocialInitListener() = default;
    // Called whether or not initialisation succeeded; isInitialized() tells which.
    virtual void OnSocialSdkInitComplete() = 0;
};

class SocialSdk : public EngineSystem {
public:
    // The engine's SDK; installs the test-mode one when none is installed yet.
    static SocialSdk& Of(Engine& engine);

    virtual bool isInitialized() const = 0;
    virtual void Init(ListenerRef<SocialInitListener> onComplete) = 0;
    virtual void ActivateApp() = 0;
};

class TestModeSocialSdk : public SocialSdk {
public:
    explicit TestModeSocialSdk(Engine& engine) : engine_(engine) {}
    // Off: initialisation fails (a device without the social app's services).
    void SetInitializes(bool v) { initializes_ = v; }
    int activations() const { return activations_; }

    bool isInitialized() const override { return initialized_; }
    void Init(ListenerRef<SocialInitListener> onComplete) override;
    void ActivateApp() override;
    void DeliverCompletions() override;

private:
    Engine& engine_;
    bool initializes_ = true;
    bool initialized_ = false;
    int activations_ = 0;
    uint64_t dueFrame_ = 0;
    std::vector<ListenerRef<SocialInitListener>> waiting_;
};

}  // namespace hr
