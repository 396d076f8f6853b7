// hoserush-server: the backend as its own process, a thin shell over the library.
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "config.hpp"
#include "hoserush/server/server.hpp"
#include "hoserush/service_notice.hpp"

namespace {

// Every connection is a descriptor: take all the process may have, and say so when the cap on
// connections is more than that leaves room for.
void RaiseDescriptorLimit(const hoserush::server::Settings& settings) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    // Three files (database, log, index) per store connection, the listener's own descriptors,
    // the standard streams and the clients of the outside services.
    const rlim_t reserved = 64 + 3 * static_cast<rlim_t>(settings.db_readers + 2);
    const rlim_t wanted = static_cast<rlim_t>(settings.max_connections) + reserved;
    if (limit.rlim_cur != RLIM_INFINITY && wanted > limit.rlim_cur)
        std::fprintf(stderr,
                     "hoserush-server: max-connections %zu is above the %llu connections that "
                     "%llu descriptors allow; past them new connections wait in the backlog\n",
                     settings.max_connections,
                     static_cast<unsigned long long>(
                         limit.rlim_cur > reserved ? limit.rlim_cur - reserved : 0),
                     static_cast<unsigned long long>(limit.rlim_cur));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto parsed = hoserush::server::ParseCommandLine(args);
    if (parsed.exit_code) {
        std::fputs(parsed.output.c_str(), *parsed.exit_code == 0 ? stdout : stderr);
        return *parsed.exit_code;
    }
    // Wait for SIGINT or SIGTERM on this thread; the server runs on its own threads.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    RaiseDescriptorLimit(parsed.settings);
    try {
        hoserush::server::Server server(std::move(parsed.settings));
        server.Start();
        std::printf("hoserush-server listening on %s\n", server.BaseUrl().c_str());
        std::fflush(stdout);
        // systemd (Type=notify) counts the instance started only now, with the listener up, so
        // a restart of one instance waits for it before the next.
        if (auto failed = hoserush::server::NotifyServiceManager("READY=1"))
            std::fprintf(stderr, "hoserush-server: %s\n", failed->c_str());
        int received = 0;
        sigwait(&signals, &received);
        const auto grace = server.EffectiveSettings().drain_grace;
        if (grace.count() > 0) {
            // New connections are refused and go to another instance; what this one took in
            // is answered. Stopped as soon as that is done, at the latest when the grace ends.
            std::printf("hoserush-server draining for at most %llds\n",
                        static_cast<long long>(grace.count()));
            std::fflush(stdout);
            server.Drain();
            const auto until = std::chrono::steady_clock::now() + grace;
            timespec tick{0, 20'000'000};
            while (!server.Drained() && std::chrono::steady_clock::now() < until) {
                // A second signal cuts the grace short.
                if (sigtimedwait(&signals, nullptr, &tick) > 0) break;
            }
        }
        std::printf("hoserush-server stopping\n");
        server.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hoserush-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
