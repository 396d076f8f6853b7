#pragma once
// The engine's log: info, warning and error lines, sent to every attached sink.
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace hr {

enum class LogLevel { Info = 0, Warning = 1, Error = 2 };

const char* LogLevelName(LogLevel level);

class Log {
public:
    using Sink = std::function<void(LogLevel, std::string_view)>;
    static void Write(LogLevel level, std::string_view text);
    // Sinks are process-wide; the id removes one again.
    static int AddSink(Sink sink);
    static void RemoveSink(int id);
    // Lines below this level are not printed to stderr (sinks still see every line).
    static void SetConsoleLevel(LogLevel level);
    static void SetConsoleEnabled(bool enabled);
};

namespace detail {
inline void Append(std::ostringstream&) {}
template <class T, class... R>
void Append(std::ostringstream& s, const T& v, const R&... rest) {
    s << v;
    Append(s, rest...);
}
}  // namespace detail

template <class... A>
std::string Cat(const A&... a) {
    std::ostringstream s;
    detail::Append(s, a...);
    return s.str();
}
template <class... A>
void LogInfo(const A&... a) {
    Log::Write(LogLevel::Info, Cat(a...));
}
template <class... A>
void LogWarning(const A&... a) {
    Log::Write(LogLevel::Warning, Cat(a...));
}
template <class... A>
void LogError(const A&... a) {
    Log::Write(LogLevel::Error, Cat(a...));
}

// Collects log lines while alive; tests read what was logged.
class LogCapture {
public:
    struct Line {
        LogLevel level;
        std::string text;
    };
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    const std::vector<Line>& Lines() const { return lines_; }
    bool Contains(std::string_view fragment) const;
    bool Contains(LogLevel level, std::string_view fragment) const;
    int Count(std::string_view fragment) const;
    void Clear() { lines_.clear(); }

private:
    std::vector<Line> lines_;
    int id_;
};

}  // namespace hr
