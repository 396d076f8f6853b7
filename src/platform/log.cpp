/*
 * Sends each log line to the console and to all registered sinks. A single LogState behind a mutex
 * holds the console settings and an immutable list of sinks; adding or removing one swaps in a new
 * list, while Write takes a pointer to the current one and calls the sinks after unlocking.
 * LogCapture is such a sink, storing lines for later searches.
 */
#include "platform/log.hpp"

#include <cstdio>
#include <memory>
#include <mutex>

namespace hr {
namespace {
using Sinks = std::vector<std::pair<int, Log::Sink>>;
struct LogState {
    std::mutex mutex;
    // Replaced whole when a sink comes or goes, so a line takes the list without copying it.
    std::shared_ptr<const Sinks> sinks = std::make_shared<const Sinks>();
    int nextId = 1;
    LogLevel consoleLevel = LogLevel::Warning;
    bool consoleEnabled = true;
};
LogState& State() {
    // Built on first use, so logging also works from the constructors of other static objects.
    static LogState s;
    return s;
}
}  // namespace

const char* LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Info:
            return "info";
        case LogLevel::Warning:
            return "warning";
        case LogLevel::Error:
            return "error";
    }
    return "?";
}

void Log::Write(LogLevel level, std::string_view text) {
    auto& s = State();
    std::shared_ptr<const Sinks> sinks;
    {
        std::lock_guard lock(s.mutex);
        // Console level and switch affect only stderr; sinks get every line. The length is passed
        // because a string_view need not end in a null.
        if (s.consoleEnabled && level >= s.consoleLevel)
            std::fprintf(stderr, "[%s] %.*s\n", LogLevelName(level), int(text.size()), text.data());
        sinks = s.sinks;
    }
    // Called without the lock, so a sink may itself log or change sinks; std::mutex cannot be
    // locked twice by one thread.
    for (auto& [id, sink] : *sinks) sink(level, text);
}

int Log::AddSink(Sink sink) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    auto next = std::make_shared<Sinks>(*s.sinks);
    next->emplace_back(s.nextId, std::move(sink));
    s.sinks = std::move(next);
    // Returns the id stored with the sink above, then advances it under the same lock.
    return s.nextId++;
}

void Log::RemoveSink(int id) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    auto next = std::make_shared<Sinks>(*s.sinks);
    // An unknown id removes nothing.
    std::erase_if(*next, [id](auto& p) { return p.first == id; });
    s.sinks = std::move(next);
}

void Log::SetConsoleLevel(LogLevel level) {
    std::lock_guard lock(State().mutex);
    State().consoleLevel = level;
}

void Log::SetConsoleEnabled(bool enabled) {
    std::lock_guard lock(State().mutex);
    State().consoleEnabled = enabled;
}

LogCapture::LogCapture() {
    // The sink holds `this`, which is why the destructor has to remove it.
    id_ = Log::AddSink([this](LogLevel l, std::string_view t) {
        lines_.push_back({l, std::string(t)});
    });
}
LogCapture::~LogCapture() {
    Log::RemoveSink(id_);
}

bool LogCapture::Contains(std::string_view f) const {
    return Count(f) > 0;
}
bool LogCapture::Contains(LogLevel level, std::string_view f) const {
    for (auto& l : lines_)
        if (l.level == level && l.text.find(f) != std::string::npos) return true;
    return false;
}
// Counts lines, not occurrences: "aa" searched for "a" adds one.
int LogCapture::Count(std::string_view f) const {
    int n = 0;
    for (auto& l : lines_)
        if (l.text.find(f) != std::string::npos) ++n;
    return n;
}

}  // namespace hr
