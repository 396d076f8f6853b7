/*
 * Starts a program with fork and execv, hands its stdout back through a pipe and reaps it. The
 * constructor keeps the child's pid and the pipe's read end, ReadLine collects bytes in a buffer
 * until a line is whole, and Stop, Wait and the destructor share one waitpid path that forgets the
 * pid once reaped.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace hrbench {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& stderr_path) {
    int out[2];
    // O_CLOEXEC keeps these descriptors out of programs started later; dup2 clears the flag on the
    // child's stdout and stderr copies.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    int err = ::open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (err < 0) throw std::runtime_error("cannot open " + stderr_path);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err);
    out_ = out[0];
    if (pid_ < 0) throw std::runtime_error("fork");
}

ChildProcess::~ChildProcess() {
    Stop(SIGKILL);
    if (out_ >= 0) ::close(out_);
}

std::string ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd fd{out_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return "";
        char buf[4096];
        ssize_t got = ::read(out_, buf, sizeof buf);
        // At the end of the pipe, a last line without a line break stays in buffered_ and is not
        // returned.
        if (got <= 0) return "";
        buffered_.append(buf, static_cast<std::size_t>(got));
    }
}

int ChildProcess::Stop(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
    return Wait();
}

int ChildProcess::Wait() {
    int status = 0;
    if (pid_ > 0) {
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // A reaped pid may be reused, so forgetting it keeps a second Stop from signalling a
        // stranger.
        pid_ = -1;
    }
    return status;
}

}  // namespace hrbench
