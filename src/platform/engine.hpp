#pragma once
// The engine: scenes of objects, the frame loop, game time, timed calls, routines, destruction
// and scene loads at the end of the frame, and the services components reach through it.
// Sources: engine.cpp (the frame loop), component.cpp (objects), timed_calls.*, routine_runner.*,
// scene.* (scene loads).
// Order of one frame (Step):
//   1. clocks advance (game time by frame time x time scale; real time by frame time)
//   2. queued input: pointer presses, moves and releases, focus changes
//   3. pending Start calls
//   4. fixed steps of 0.02 s of game time: FixedUpdate, then systems (physics and triggers),
//      then routines waiting for a fixed step
//   5. pending Start calls, Update
//   6. timed calls that are due, in due order
//   7. routines whose wait is over
//   8. systems' frame update (particles and their collision reports, navigation, animation,
//      tweens)
//   9. LateUpdate
//  10. completions delivered to the main thread (web requests, links no browser opened)
//  11. end of frame: destruction, scene load, preference save
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/component.hpp"
#include "platform/component_registry.hpp"
#include "platform/event.hpp"
#include "platform/random.hpp"
#include "platform/routine_runner.hpp"
#include "platform/scene.hpp"
#include "platform/timed_calls.hpp"

namespace hr {

class Preferences;
class Tweens;
class Input;
class EngineSystem;
class UrlOpener;
class Audio;

struct Time {
    double time = 0;       // game seconds since start (scaled)
    double realTime = 0;   // seconds since start, unscaled
    double deltaTime = 0;  // this frame's game seconds
    double unscaledDeltaTime = 0;
    double fixedDeltaTime = 0.02;
    double fixedTime = 0;
    float timeScale = 1;
    uint64_t frameCount = 0;
    uint64_t fixedStepCount = 0;
    bool inFixedStep = false;
};

// Engine facilities that run in the frame loop (physics, particles, navigation, animation).
class EngineSystem {
public:
    virtual ~EngineSystem() = default;
    virtual void FixedStep(double /*dt*/) {}
    virtual void Update(double /*dt*/) {}
    virtual void DeliverCompletions() {}
};

struct EngineOptions {
    uint64_t seed = 1;
    std::filesystem::path assetsDir;
    std::filesystem::path dataDir;  // preference store; empty keeps preferences in memory
    int screenWidth = 540;
    int screenHeight = 960;
};

class Engine {
public:
    explicit Engine(EngineOptions options = {});
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The engine whose frame is running (or the last one made); waits read its clocks.
    static Engine* Current() { return current_; }

    const EngineOptions& options() const { return options_; }
    Time& time() { return time_; }
    const Time& time() const { return time_; }
    void SetTimeScale(float scale) { time_.timeScale = scale < 0 ? 0 : scale; }
    float timeScale() const { return time_.timeScale; }
    Random& random() { return random_; }
    Preferences& prefs() { return *prefs_; }
    // Puts `prefs` in the place of the preference store and hands back the one it held: a run
    // watched plays on a store of its own, and the player's own is put back untouched after.
    std::unique_ptr<Preferences> SwapPreferences(std::unique_ptr<Preferences> prefs);
    Tweens& tweens() { return *tweens_; }
    Input& input() { return *input_; }
    ComponentRegistry& registry() { return registry_; }
    int screenWidth() const { return screenWidth_; }
    int screenHeight() const { return screenHeight_; }
    void SetScreenSize(int w, int h) {
        screenWidth_ = w;
        screenHeight_ = h;
    }
    // Notable moments of play (a fire lit, a level won, ...), for the headless log and tests.
    Event<const std::string&, const std::string&>& notable() { return notable_; }
    void Note(const std::string& kind, const std::string& detail) { notable_.Raise(kind, detail); }
    // The sounds and the speaker (audio.hpp); silent until the program installs a device.
    Audio& audio() { return *audio_; }
    float audioVolume() const;
    void SetAudioVolume(float v);
    // The device's unique identifier (device_id.hpp), kept in the data folder from the first ask;
    // an engine without a data folder makes one that lasts its own life.
    const std::string& deviceUniqueIdentifier();
    // Where web addresses are opened: a log line until the program installs the desktop's opener
    // (or a test its recorder).
    UrlOpener& urlOpener() { return *urlOpener_; }
    void SetUrlOpener(std::unique_ptr<UrlOpener> opener);
    // Raised at step 10 with each web address the opener handed on and no browser took.
    Event<const std::string&>& linkNotOpened() { return linkNotOpened_; }

    template <class T>
    T& AddSystem(std::unique_ptr<T> system) {
        T& ref = *system;
        systemIndex_[typeid(T)] = system.get();
        systems_.push_back(std::move(system));
        return ref;
    }
    template <class T>
    T* system() const {
        auto it = systemIndex_.find(typeid(T));
        return it == systemIndex_.end() ? nullptr : static_cast<T*>(it->second);
    }

    // Scenes.
    void SetSceneList(std::vector<SceneEntry> scenes) {
        sceneList_ = std::move(scenes);
        sceneData_.clear();
    }
    const std::vector<SceneEntry>& sceneList() const { return sceneList_; }
    // Queues a load for the end of the frame; the current scene's objects are destroyed then,
    // except those kept across loads.
    void LoadScene(int buildIndex);
    void LoadScene(const std::string& name);
    // Loads at once (start-up and tests).
    bool LoadSceneNow(int buildIndex);
    Scene* activeScene() { return activeScene_.get(); }
    Scene& keptScene() { return kept_; }
    // Raised at every scene load before the new scene is built (a tournament run starts there).
    Event<>& sceneLoading() { return sceneLoading_; }
    // Moves a root object into the set kept across scene loads.
    void DontDestroyOnLoad(GameObject* object);
    int sceneLoadCount() const { return sceneLoadCount_; }

    // Objects.
    GameObject* CreateObject(std::string name, GameObject* parent = nullptr);
    // Builds a scene from data at once, replacing the active one (tests and the scene loader).
    Scene& BuildScene(const nlohmann::json& data, const std::string& name, int buildIndex,
                      std::vector<std::string>* errors);
    // Copies a template with its whole hierarchy and serialised field values; references into
    // the copied hierarchy point at the copies, others stay.
    GameObject* Instantiate(GameObject* original, GameObject* parent = nullptr);
    GameObject* Instantiate(GameObject* original, GameObject* parent, Vec3 position, Quat rotation);
    // Destroys at the end of the frame (or after `delay` game seconds, then at that frame's end).
    void Destroy(GameObject* object, double delay = 0);
    void Destroy(Component* component);
    GameObject* Find(std::string_view path) const;
    template <class T>
    std::vector<T*> FindObjectsOfType(bool includeInactive = false) const {
        std::vector<T*> out;
        for (const Scene* s :
             {static_cast<const Scene*>(activeScene_.get()), static_cast<const Scene*>(&kept_)})
            if (s)
                for (auto& r : s->roots()) r->GetComponentsInChildren(out, includeInactive);
        return out;
    }
    nlohmann::json DumpScene() const;

    // The frame loop.
    void Step(double frameTime);
    void Dispatch(std::function<void()> onMainThread);  // run at step 10 of the next frame
    // Runs `work` once this frame has ended, its scene load included: between two frames.
    void AfterFrame(std::function<void()> work) { afterFrame_.push_back(std::move(work)); }
    void NotifyFocus(bool focused);
    // Game time not yet taken by a fixed step; a replay starts from the recorded one.
    double fixedAccumulator() const { return fixedAccumulator_; }
    void SetFixedAccumulator(double seconds) { fixedAccumulator_ = seconds; }

    // Timed calls and routines (components use their own Invoke / StartRoutine).
    uint64_t Schedule(Component* owner, double seconds, std::function<void()> call);
    void CancelScheduled(Component* owner);
    RoutineHandle StartRoutine(Component* owner, Routine routine);
    void StopRoutines(Component* owner);
    void StopRoutine(const RoutineHandle& handle);
    size_t routineCount() const { return routines_.count(); }

    // Used by Component and GameObject.
    void OnComponentEnabled(Component* c);
    void OnComponentDisabled(Component* c);
    void QueueStart(Component* c);

private:
    friend class RoutineRunner;  // resumes routines with this engine current

    void RunPendingStarts();
    void EndOfFrame();
    void DestroyNow(GameObject* object);
    void UnloadScene();
    bool BuildSceneFromFile(int buildIndex);
    template <class F>
    void ForEachEnabled(F&& f);

    EngineOptions options_;
    Time time_;
    Random random_;
    std::unique_ptr<Preferences> prefs_;
    std::unique_ptr<Tweens> tweens_;
    std::unique_ptr<Input> input_;
    ComponentRegistry registry_;
    std::vector<std::unique_ptr<EngineSystem>> systems_;
    std::map<std::type_index, EngineSystem*> systemIndex_;
    std::vector<SceneEntry> sceneList_;
    // Each listed scene's data with its prefabs in place, and the files it came from as they
    // were: a level won or restarted builds the scene again from it while no file has changed.
    struct KeptSceneData {
        std::shared_ptr<const nlohmann::json> data;
        struct File {
            std::filesystem::path path;
            std::filesystem::file_time_type written;
            uintmax_t size;
        };
        std::vector<File> files;
        bool Current() const;
    };
    std::map<int, KeptSceneData> sceneData_;
    std::unique_ptr<Scene> activeScene_;
    Scene kept_;
    std::optional<int> pendingLoad_;
    int sceneLoadCount_ = 0;
    int screenWidth_, screenHeight_;
    std::unique_ptr<Audio> audio_;
    std::string deviceId_;
    std::unique_ptr<UrlOpener> urlOpener_;
    Event<const std::string&, const std::string&> notable_;
    Event<> sceneLoading_;
    Event<const std::string&> linkNotOpened_;

    std::vector<Component*> enabled_;  // nulls are left by disabling and swept after each pass
    bool enabledDirty_ = false;
    std::vector<Ref<Component>> pendingStarts_;
    TimedCalls timed_;
    RoutineRunner routines_{*this};
    std::vector<Ref<GameObject>> destroyQueue_;
    std::vector<Ref<Component>> componentDestroyQueue_;
    std::vector<std::function<void()>> dispatched_;
    std::vector<std::function<void()>> afterFrame_;
    std::vector<bool> focusEvents_;
    bool backgrounded_ = false;  // the frame lost the focus: its preferences are written at once
    double fixedAccumulator_ = 0;

    static Engine* current_;
};

}  // namespace hr
