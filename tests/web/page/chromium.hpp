#pragma once
// Headless Chromium for the page's tests, driven over the DevTools protocol through
// --remote-debugging-pipe: the browser is a child process that reads commands on its fd 3 and
// writes answers and events on its fd 4, each message one JSON text ended by a NUL byte. Commands
// carry an id, and for a page the sessionId of a flat session (Target.attachToTarget with
// flatten); Send waits for the answer with its id and keeps the events that come meanwhile, for
// WaitForEvent and TakeEvents. One thread, nothing in the background: messages are read only
// while a call waits. The browser runs WebGL2 on SwiftShader, in a fresh profile of its own
// that the destructor removes after closing the browser (killing it when it does not go).
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

namespace hrtest {

// An error answer, no answer in time, or a browser that went away.
class DevtoolsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Chromium {
public:
    using Json = nlohmann::json;
    using Wait = std::chrono::milliseconds;

    // A browser that answers, or null with the reason in `why` (no chromium here, or it did not
    // start). `program`: the chromium to run.
    static std::unique_ptr<Chromium> Start(const std::string& program, std::string& why);
    ~Chromium();
    Chromium(const Chromium&) = delete;
    Chromium& operator=(const Chromium&) = delete;

    // The command's result. An empty `session` addresses the browser itself.
    Json Send(const std::string& method, const Json& params = Json::object(),
              const std::string& session = {}, Wait wait = std::chrono::seconds(30));
    // The params of the first event named `method` in `session` that `match` accepts, taken
    // from those kept or waited for; none within `wait`.
    std::optional<Json> WaitForEvent(const std::string& method, const std::string& session,
                                     Wait wait, const std::function<bool(const Json&)>& match = {});
    // Every kept event named `method` in `session` (params), in the order they came; the rest
    // stay kept.
    std::vector<Json> TakeEvents(const std::string& method, const std::string& session);
    // Reads what arrives within `wait` into the kept events.
    void Pump(Wait wait);

    // A new page at `url` attached in a flat session of its own: the sessionId.
    std::string OpenPage(const std::string& url);

    // The browser's own output (its log), for a failing test to show.
    std::string Log() const;

private:
    Chromium() = default;
    // One message in, into `answers_` or `events_`; false when nothing came within `wait`.
    bool ReadSome(Wait wait);
    void Write(const Json& message);
    void Stop();

    pid_t pid_ = -1;
    int to_browser_ = -1;
    int from_browser_ = -1;
    std::filesystem::path profile_;
    std::string pending_;  // bytes of a message not ended yet
    int next_id_ = 1;
    std::deque<Json> answers_;
    std::deque<Json> events_;
};

}  // namespace hrtest
