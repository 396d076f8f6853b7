// hoserush-server: the backend as its own process, a thin shell over the library.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "config.hpp"
#include "hoserush/server/server.hpp"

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
    try {
        hoserush::server::Server server(std::move(parsed.settings));
        server.Start();
        std::printf("hoserush-server listening on %s\n", server.BaseUrl().c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
        std::printf("hoserush-server stopping\n");
        server.Stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hoserush-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
