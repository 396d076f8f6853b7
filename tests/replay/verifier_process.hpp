#pragma once
// The real verifier as a child process, for tests that run it against a server.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hrtest {

// A hoserush-verify process on a server's queue (`untilEmpty`: it ends once no run is left);
// killed with the object unless it ended. `exe` is the verifier's path.
class VerifierProcess {
public:
    VerifierProcess(const std::string& server, const std::string& keyFile, bool untilEmpty,
                    const char* exe = HOSERUSH_VERIFY_EXE,
                    const std::vector<std::string>& more = {}) {
        pid_ = fork();
        if (pid_ == 0) {
            std::vector<const char*> argv = {exe, "--server", server.c_str(), "--key-file",
                                             keyFile.c_str()};
            if (untilEmpty) argv.push_back("--until-empty");
            for (const std::string& arg : more) argv.push_back(arg.c_str());
            argv.push_back(nullptr);
            execv(argv[0], const_cast<char* const*>(argv.data()));
            _exit(127);
        }
    }
    ~VerifierProcess() {
        if (pid_ > 0) Kill();
    }
    // The exit status once it ends by itself (-1: it did not, within the bound).
    int Wait(std::chrono::seconds bound = std::chrono::seconds(120)) {
        const auto until = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    // Its child processes (the replay under way), from /proc.
    std::vector<pid_t> Children() const {
        std::vector<pid_t> children;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // pid (comm) state ppid ...: the name may hold spaces, so read from its end.
            std::istringstream rest(line.substr(line.rfind(')') + 1));
            std::string state;
            pid_t parent = 0;
            if (rest >> state >> parent && parent == pid_)
                children.push_back(std::stoi(entry.path().filename().string()));
        }
        return children;
    }
    void Signal(int signal) { kill(pid_, signal); }
    void Kill() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace hrtest
