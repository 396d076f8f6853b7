/*
 * Opens web addresses by spawning an external program, without making the frame wait for the
 * result. Open refuses what is not a web address, starts the program and returns; a detached
 * thread then waits for the exit. Addresses whose program did not start or ended badly gather in
 * one list under a mutex, which TakeNotOpened empties.
 */
#include "platform/desktop_url_opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/log.hpp"

extern char** environ;

namespace hr {

bool DesktopUrlOpener::Open(const std::string& url) {
    if (!IsWebUrl(url)) {
        LogWarning("not a web address, not opened: ", UrlForLog(url));
        return false;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Standard input comes from /dev/null, so the program cannot read from the terminal the game
    // was started in.
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    std::string program = program_;
    std::string arg = url;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number and does not report through errno, so failed itself
    // goes to strerror below.
    int failed = ::posix_spawnp(&pid, program.c_str(), &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    if (failed != 0) {
        LogError("cannot open ", UrlForLog(url), ": ", program_, " did not start (",
                 std::strerror(failed), ")");
        notOpened_->Add(url);
        return false;
    }
    LogInfo("opening ", UrlForLog(url), " with ", program_);
    // The browser may take its time or stay in the foreground; someone must collect the exit.
    std::thread([pid, url, program = program_, notOpened = notOpened_] {
        int status = 0;
        // A signal can interrupt the wait before the program has ended; EINTR means wait again.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
        LogError("could not open ", UrlForLog(url), ": ", program,
                 WIFEXITED(status) ? " ended with status " + std::to_string(WEXITSTATUS(status))
                                   : std::string(" was stopped by a signal"));
        notOpened->Add(url);
    }).detach();
    // True means only that the program started; a later failure shows in TakeNotOpened.
    return true;
}

void DesktopUrlOpener::NotOpened::Add(const std::string& url) {
    std::lock_guard lock(mutex);
    urls.push_back(url);
}

std::vector<std::string> DesktopUrlOpener::TakeNotOpened() {
    std::lock_guard lock(notOpened_->mutex);
    return std::exchange(notOpened_->urls, {});
}

}  // namespace hr
