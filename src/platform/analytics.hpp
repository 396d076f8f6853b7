#pragma once
// The analytics SDK: started once per run, then it takes named events. Our test-mode one writes
// each event as a line of analytics.jsonl in the user data folder.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/engine.hpp"
#include "platform/json_lines.hpp"

namespace hr {

class Analytics : public EngineSystem {
public:
    // The engine's analytics; installs the file-backed one when none is installed yet.
    static Analytics& Of(Engine& engine);

    virtual bool isInitialized() const = 0;
    // Starts a session; a second call changes nothing.
    virtual void Initialize() = 0;
    // Events before Initialize are dropped, as the SDK drops them.
    virtual void RecordEvent(const std::string& name, const nlohmann::ordered_json& fields =
                                                          nlohmann::ordered_json::object()) = 0;
    // While held, events are dropped: a watched run's are not the player's.
    void SetHeld(bool held) { held_ = held; }
    bool held() const { return held_; }

protected:
    bool held_ = false;
};

// Each line: {"event": name, "frame": engine frame, "seconds": real seconds of the run, fields}.
// "session_start" opens a run's lines and "session_end" closes them when the engine ends; a
// killed run simply has no end line.
class FileAnalytics : public Analytics {
public:
    // An empty path keeps nothing (an engine without a data folder).
    FileAnalytics(Engine& engine, std::filesystem::path file);
    ~FileAnalytics() override;

    bool isInitialized() const override { return initialized_; }
    void Initialize() override;
    void RecordEvent(const std::string& name, const nlohmann::ordered_json& fields) override;
    const std::filesystem::path& file() const { return path_; }

private:
    Engine& engine_;
    std::filesystem::path path_;
    JsonLinesFile out_;
    bool initialized_ = false;
};

}  // namespace hr
