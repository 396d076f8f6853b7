#include "platform/log.hpp"

#include <cstdio>
#include <mutex>

namespace hr {
namespace {
struct LogState {
    std::mutex mutex;
    std::vector<std::pair<int, Log::Sink>> sinks;
    int nextId = 1;
    LogLevel consoleLevel = LogLevel::Warning;
    bool consoleEnabled = true;
};
LogState& State() {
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
    std::vector<Sink> sinks;
    {
        std::lock_guard lock(s.mutex);
        if (s.consoleEnabled && level >= s.consoleLevel)
            std::fprintf(stderr, "[%s] %.*s\n", LogLevelName(level), int(text.size()), text.data());
        for (auto& [id, sink] : s.sinks) sinks.push_back(sink);
    }
    for (auto& sink : sinks) sink(level, text);
}

int Log::AddSink(Sink sink) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    s.sinks.emplace_back(s.nextId, std::move(sink));
    return s.nextId++;
}

void Log::RemoveSink(int id) {
    auto& s = State();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.sinks, [id](auto& p) { return p.first == id; });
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
int LogCapture::Count(std::string_view f) const {
    int n = 0;
    for (auto& l : lines_)
        if (l.text.find(f) != std::string::npos) ++n;
    return n;
}

}  // namespace hr
