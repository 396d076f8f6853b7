/*
 * Runs a browser as a child process and exchanges commands, answers and events with it over two
 * pipes. Send numbers a command, passes it to Write and then calls ReadSome until the answer with
 * that id is there. ReadSome sorts what comes by whether it has an id, into answers_ or events_,
 * and WaitForEvent and TakeEvents search events_. An event nobody takes stays queued, so a later
 * call can still find it. Start needs the pipes in place before its first Send, and Stop undoes
 * whatever part of Start was reached.
 */
#include "web/page/chromium.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace hrtest {

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path FreshFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "hoserush-chromium-XXXXXX");
    // mkdtemp writes the folder's real name over the X's, so the pattern has to be a writable
    // string.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
    return pattern;
}

// Never negative, because poll takes a negative timeout as no limit. Part of a millisecond is cut
// off: 0.4 ms left gives 0, so callers look at the clock as well.
int MillisLeft(Clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

}  // namespace

std::unique_ptr<Chromium> Chromium::Start(const std::string& program, std::string& why) {
    if (access(program.c_str(), X_OK) != 0) {
        why = program + " is not installed (scripts/install-deps installs chromium)";
        return nullptr;
    }
    // A browser that died leaves a closed pipe: the write fails with EPIPE instead of a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<Chromium> c(new Chromium);
    // The object owns each thing as soon as it exists, so that returning early from here on still
    // removes the folder and closes the pipes through Stop.
    c->profile_ = FreshFolder();
    std::vector<std::string> args = {
        program, "--headless=new",
        // Root (CI) has no sandbox of its own to give up.
        "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
        "--remote-debugging-pipe", "--user-data-dir=" + (c->profile_ / "profile").string(),
        "--no-first-run", "--no-default-browser-check", "--disable-extensions", "--disable-sync",
        "--disable-component-update", "--disable-background-networking",
        // A page that is not in front keeps its frames: the tests hide it on purpose only.
        "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
        "--disable-dev-shm-usage", "about:blank"};
    // These pointers lead into the strings of `args`, which must not change before execv; execv
    // finds the end by the null.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string log = (c->profile_ / "chromium.log").string();

    int commands[2], answers[2];
    // With close-on-exec the browser does not inherit the test's ends. Holding a write end of its
    // own command pipe, it would never see that pipe close.
    if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(answers, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(strerror(errno)));
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    c->pid_ = fork();
    if (c->pid_ == 0) {
        // Its own process group: the renderer and GPU processes go with it.
        setpgid(0, 0);
        // Above the fds it is given first, so that dup2 never lands one on another.
        int in = fcntl(commands[0], F_DUPFD, 10);
        int back = fcntl(answers[1], F_DUPFD, 10);
        // dup2 clears close-on-exec only when the two numbers differ. Had commands[0] been 3
        // already, dup2(3, 3) would do nothing and the pipe would close at execv; a copy from 10
        // up avoids that.
        dup2(in, 3);
        dup2(back, 4);
        close(in);
        close(back);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit leaves alone the exit handlers and unwritten output
        // that fork copied from the test.
        _exit(127);
    }
    if (out >= 0) close(out);
    // The child's ends must be closed here: while the test held answers[1], a browser that died
    // would not end the answer pipe, and reads would wait for their full time.
    close(commands[0]);
    close(answers[1]);
    c->to_browser_ = commands[1];
    c->from_browser_ = answers[0];
    if (c->pid_ < 0) {
        why = "fork: " + std::string(strerror(errno));
        return nullptr;
    }
    try {
        // The first answer proves that the browser runs. If execv failed, the pipes are closed and
        // this throws at once; the log is read before `c` goes and takes the folder with it.
        c->Send("Browser.getVersion", Json::object(), {}, std::chrono::seconds(30));
    } catch (const DevtoolsError& e) {
        why = std::string("chromium did not answer: ") + e.what() + "\n" + c->Log();
        return nullptr;
    }
    return c;
}

Chromium::~Chromium() {
    Stop();
}

void Chromium::Stop() {
    if (pid_ > 0) {
        try {
            // Write and not Send, since the loop below waits for the process to end and not for an
            // answer. The destructor calls this, so a browser already gone must not throw out of
            // it.
            Write({{"id", next_id_++}, {"method", "Browser.close"}});
        } catch (const DevtoolsError&) {
        }
        auto until = Clock::now() + std::chrono::seconds(5);
        int status = 0;
        // waitpid gives 0 while the browser still runs and its pid once it has ended, so a quick
        // close does not use up the 5 seconds.
        while (waitpid(pid_, &status, WNOHANG) == 0 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Whatever of the group is left (a renderer, the GPU process), and the browser itself
        // if it did not close.
        kill(-pid_, SIGKILL);
        // Collects a browser that had to be killed; one collected in the loop makes this return at
        // once with an error that does not matter.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (to_browser_ >= 0) close(to_browser_);
    if (from_browser_ >= 0) close(from_browser_);
    to_browser_ = from_browser_ = -1;
    if (!profile_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(profile_, ignored);
    }
}

std::string Chromium::Log() const {
    std::ifstream in(profile_ / "chromium.log");
    std::stringstream s;
    s << in.rdbuf();
    // Empty when there is no log file.
    std::string text = s.str();
    // The end says why it stopped; the start is its greeting.
    return text.size() > 4000 ? "..." + text.substr(text.size() - 4000) : text;
}

void Chromium::Write(const Json& message) {
    std::string text = message.dump();
    // dump escapes control characters inside strings, so the only NUL byte is the one that ends
    // the message.
    text.push_back('\0');
    std::size_t done = 0;
    while (done < text.size()) {
        // A pipe may take only part of a long message, so the rest goes out from `done` on.
        ssize_t n = write(to_browser_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw DevtoolsError("the browser is gone (" + std::string(strerror(errno)) + ")");
        done += std::size_t(n);
    }
}

bool Chromium::ReadSome(Wait wait) {
    auto until = Clock::now() + wait;
    for (;;) {
        // Looked at before polling, since one read can bring several messages. After a read of A
        // and B together, this call queues A, and the next queues B without touching the pipe.
        if (auto end = pending_.find('\0'); end != std::string::npos) {
            Json message = Json::parse(pending_.substr(0, end));
            pending_.erase(0, end + 1);
            (message.contains("id") ? answers_ : events_).push_back(std::move(message));
            return true;
        }
        pollfd fd{from_browser_, POLLIN, 0};
        int ready = poll(&fd, 1, MillisLeft(until));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return false;
        char buffer[65536];
        ssize_t n = read(from_browser_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A closed pipe also counts as ready in poll, and read then gives 0.
        if (n <= 0) throw DevtoolsError("the browser closed its pipe\n" + Log());
        // May be half a message; it stays in pending_ even if this call then times out, and a
        // later call completes it.
        pending_.append(buffer, std::size_t(n));
    }
}

Chromium::Json Chromium::Send(const std::string& method, const Json& params,
                              const std::string& session, Wait wait) {
    // Ids are not used twice, so an answer that comes after its Send gave up cannot pass for
    // another command's.
    int id = next_id_++;
    Json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    Write(message);
    auto until = Clock::now() + wait;
    for (;;) {
        for (auto it = answers_.begin(); it != answers_.end(); ++it) {
            if ((*it)["id"] != id) continue;
            Json answer = std::move(*it);
            answers_.erase(it);
            if (answer.contains("error"))
                throw DevtoolsError(method + ": " + answer["error"].dump());
            return answer.value("result", Json::object());
        }
        // A message that came in leads to another search even past the deadline, and a wait cut
        // short by rounding does not end the loop early.
        if (!ReadSome(Wait(MillisLeft(until))) && Clock::now() >= until)
            throw DevtoolsError(method + ": no answer within " + std::to_string(wait.count()) +
                                " ms");
    }
}

std::optional<Chromium::Json> Chromium::WaitForEvent(
    const std::string& method, const std::string& session, Wait wait,
    const std::function<bool(const Json&)>& match) {
    auto until = Clock::now() + wait;
    // An index, because ReadSome appends to the deque and that invalidates iterators. It also
    // shows each event to `match` only once per call, so `match` must not take events itself.
    std::size_t seen = 0;
    for (;;) {
        for (; seen < events_.size(); ++seen) {
            const Json& e = events_[seen];
            if (e.value("method", "") != method || e.value("sessionId", "") != session) continue;
            Json params = e.value("params", Json::object());
            if (match && !match(params)) continue;
            events_.erase(events_.begin() + std::ptrdiff_t(seen));
            return params;
        }
        if (!ReadSome(Wait(MillisLeft(until))) && Clock::now() >= until) return std::nullopt;
    }
}

std::vector<Chromium::Json> Chromium::TakeEvents(const std::string& method,
                                                 const std::string& session) {
    std::vector<Json> taken;
    for (auto it = events_.begin(); it != events_.end();) {
        if (it->value("method", "") == method && it->value("sessionId", "") == session) {
            taken.push_back(it->value("params", Json::object()));
            it = events_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void Chromium::Pump(Wait wait) {
    auto until = Clock::now() + wait;
    // The clock check stops a steady stream of messages from holding this past its time; a `wait`
    // of zero reads one message at most.
    while (ReadSome(Wait(MillisLeft(until))) && Clock::now() < until) {
    }
}

std::string Chromium::OpenPage(const std::string& url) {
    std::string target = Send("Target.createTarget", {{"url", url}})["targetId"];
    return Send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}})["sessionId"];
}

}  // namespace hrtest
