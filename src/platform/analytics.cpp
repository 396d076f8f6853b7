/*
 * Appends one JSON line per event to a file, stamped with the engine's frame and real time.
 * Initialize must come first, since RecordEvent drops whatever arrives before it or while held.
 */
#include "platform/analytics.hpp"

#include "platform/log.hpp"

namespace hr {

Analytics& Analytics::Of(Engine& engine) {
    if (auto* a = engine.system<Analytics>()) return *a;
    const auto& dir = engine.options().dataDir;
    return engine.AddSystem<Analytics>(
        std::make_unique<FileAnalytics>(engine, dir.empty() ? dir : dir / "analytics.jsonl"));
}

FileAnalytics::FileAnalytics(Engine& engine, std::filesystem::path file)
    : engine_(engine), path_(std::move(file)) {}

// RecordEvent reads the engine's clock, so the engine's time must still be alive here. A held run
// gets no end line.
FileAnalytics::~FileAnalytics() {
    if (initialized_) RecordEvent("session_end", nlohmann::ordered_json::object());
}

void FileAnalytics::Initialize() {
    if (initialized_) return;
    // Set before the first event, which RecordEvent would otherwise drop.
    initialized_ = true;
    std::string error;
    if (!path_.empty() && !out_.Open(path_, error))
        LogError("analytics: ", error, "; events are not kept");
    LogInfo("analytics: session started");
    RecordEvent("session_start", nlohmann::ordered_json::object());
}

void FileAnalytics::RecordEvent(const std::string& name, const nlohmann::ordered_json& fields) {
    if (!initialized_ || held_) return;
    nlohmann::ordered_json line;
    line["event"] = name;
    line["frame"] = engine_.time().frameCount;
    line["seconds"] = engine_.time().realTime;
    // Copied last, so a field called "frame" would replace the stamp above.
    for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
    if (out_.isOpen() && !out_.Append(line))
        LogWarning("analytics: the event ", name, " could not be written");
}

}  // namespace hr
