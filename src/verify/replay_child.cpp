#include "verify/replay_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace hr::verify {
namespace {

// The child says one line; anything past this is cut, so a chatty child cannot fill the verifier.
constexpr std::size_t kMostSaid = 64 * 1024;
// The child could not be limited or started: the verifier's trouble, not the recipe's.
constexpr int kCannotLimit = 125;
constexpr int kCannotStart = 127;

std::string Seconds(std::chrono::milliseconds t) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(t.count()) / 1000.0);
    return text;
}

void Complain(const char* what) {
    const char* why = std::strerror(errno);
    (void)!write(2, what, std::strlen(what));
    (void)!write(2, why, std::strlen(why));
    (void)!write(2, "\n", 1);
}

// In the child between fork and exec: only calls that are safe there.
[[noreturn]] void StartChild(const char* self, int in, int out, int err, const ReplayLimits& limits,
                             rlim_t cpuSeconds) {
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(kCannotStart);
    close_range(3, ~0U, 0);
    // A verifier killed mid-replay takes its replay along.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (limits.memoryMiB > 0) {
        const rlim_t bytes = static_cast<rlim_t>(limits.memoryMiB) << 20;
        const rlimit memory{bytes, bytes};
        if (setrlimit(RLIMIT_AS, &memory) != 0) {
            Complain("cannot limit the replay's memory: ");
            _exit(kCannotLimit);
        }
    }
    const rlimit cpu{cpuSeconds, cpuSeconds + 1};  // SIGXCPU, then SIGKILL a second later
    if (setrlimit(RLIMIT_CPU, &cpu) != 0) {
        Complain("cannot limit the replay's CPU time: ");
        _exit(kCannotLimit);
    }
    signal(SIGPIPE, SIG_DFL);
    // A stop (systemd's SIGTERM to the whole group, Ctrl-C's SIGINT) is the verifier's to take:
    // it reports the run under way and then ends; the replay is not cut short by it.
    signal(SIGTERM, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    const char* argv[] = {self, "--recipe", "-", nullptr};
    execv(self, const_cast<char* const*>(argv));
    Complain("cannot start the replay: ");
    _exit(kCannotStart);
}

void CloseFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Reads what is there into `text` (up to kMostSaid); closes `fd` at its end.
void Drain(int& fd, std::string& text) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0)
        text.append(buffer, std::min<std::size_t>(std::size_t(n),
                                                  kMostSaid - std::min(kMostSaid, text.size())));
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        CloseFd(fd);
}

// The child's one line of complaint, without the program's name in front.
std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    const std::string prefix = "hoserush-verify: ";
    if (line.compare(0, prefix.size(), prefix) == 0) line.erase(0, prefix.size());
    return line;
}

}  // namespace

std::string OwnExecutable() {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    return length > 0 ? std::string(self, std::size_t(length)) : std::string();
}

Verdict ReplayInChild(const std::string& program, const std::string& recipe,
                      const ReplayLimits& limits) {
    Verdict verdict;
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        verdict.failure = std::string("cannot prepare the replay: ") + std::strerror(errno);
        for (int* fds : {in, out, err}) CloseFd(fds[0]), CloseFd(fds[1]);
        return verdict;
    }
    const char* self = program.c_str();
    const auto seconds = std::chrono::duration<double>(limits.time).count();
    const rlim_t cpuSeconds = static_cast<rlim_t>(std::ceil(seconds)) + 1;
    const pid_t pid = fork();
    if (pid == 0) StartChild(self, in[0], out[1], err[1], limits, cpuSeconds);
    CloseFd(in[0]);
    CloseFd(out[1]);
    CloseFd(err[1]);
    if (pid < 0) {
        verdict.failure = std::string("cannot start the replay: ") + std::strerror(errno);
        for (int* fd : {&in[1], &out[0], &err[0]}) CloseFd(*fd);
        return verdict;
    }

    // Feeds the recipe and reads both answers at once, so that neither side waits on the other.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    std::string said, complaint;
    bool timedOut = false, lost = false;
    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    while (out[0] >= 0 || err[0] >= 0) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[3];
        nfds_t count = 0;
        int* watched[3];
        for (int* fd : {&in[1], &out[0], &err[0]}) {
            if (*fd < 0) continue;
            fds[count] = {*fd, short(fd == &in[1] ? POLLOUT : POLLIN), 0};
            watched[count++] = fd;
        }
        if (poll(fds, count, int(left.count())) < 0) {
            if (errno == EINTR) continue;  // SIGTERM: the replay still ends before the verifier
            lost = true;
            kill(pid, SIGKILL);
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (!fds[i].revents) continue;
            int& fd = *watched[i];
            if (&fd == &in[1]) {
                const ssize_t n = write(fd, recipe.data() + written, recipe.size() - written);
                if (n > 0) written += std::size_t(n);
                // Done, or the child stopped reading (a recipe past its bound): it answers anyway.
                if (written == recipe.size() || (n < 0 && errno != EAGAIN && errno != EINTR))
                    CloseFd(fd);
            } else {
                Drain(fd, &fd == &out[0] ? said : complaint);
            }
        }
    }
    for (int* fd : {&in[1], &out[0], &err[0]}) CloseFd(*fd);
    // Its answers are closed; it ends now, or by the deadline all the same.
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            timedOut = true;
            kill(pid, SIGKILL);
        }
        usleep(1000);
    }

    if (lost) {
        verdict.failure = "lost sight of the replay";
    } else if (timedOut) {
        verdict.refusal = "The replay took longer than " + Seconds(limits.time) + " s.";
    } else if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        verdict.refusal =
            signal == SIGXCPU
                ? "The replay ran out of CPU time (" + std::to_string(cpuSeconds) + " s)."
                : "The replay crashed (signal " + std::to_string(signal) + ").";
    } else if (WEXITSTATUS(status) == 0) {
        const nlohmann::json answer = nlohmann::json::parse(said, nullptr, false);
        if (answer.is_object() && answer.contains("score") && answer["score"].is_number_integer())
            verdict.score = answer["score"].get<std::int64_t>();
        else
            verdict.refusal = "The replay gave no score.";
    } else if (WEXITSTATUS(status) == kOutOfMemoryStatus) {
        verdict.refusal =
            "The replay ran out of memory (" + std::to_string(limits.memoryMiB) + " MiB).";
    } else if (WEXITSTATUS(status) == kCannotLimit || WEXITSTATUS(status) == kCannotStart) {
        verdict.failure = FirstLine(complaint);
    } else if (WEXITSTATUS(status) == 1 && !FirstLine(complaint).empty()) {
        verdict.refusal = FirstLine(complaint);
    } else {
        verdict.refusal =
            "The replay ended with status " + std::to_string(WEXITSTATUS(status)) + ".";
    }
    return verdict;
}

}  // namespace hr::verify
