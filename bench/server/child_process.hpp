#pragma once
// A program the benchmark starts (a server, a script), without a shell: its stdout is read here
// line by line, its stderr goes to a log file.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace hrbench {

class ChildProcess {
public:
    // argv[0] is a path; throws when it cannot be started.
    ChildProcess(const std::vector<std::string>& argv, const std::string& stderr_path);
    ~ChildProcess();  // SIGKILL when still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of its stdout without the line break; empty at the end or past the timeout.
    std::string ReadLine(std::chrono::milliseconds timeout);
    // Sends `signal` (when still running) and waits for the end; the exit status as waitpid's.
    int Stop(int signal);
    // Waits for the end without a signal.
    int Wait();
    pid_t pid() const { return pid_; }  // -1 once it has ended

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
};

}  // namespace hrbench
