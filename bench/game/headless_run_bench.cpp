// headless_run_bench [--runs N] [--program PATH]: the game program's headless runs, as a player
// starts them
// (`hoserush --headless [--bot] --seconds S`, embedded backend and all), timed from outside.
// A 1 s run's time (start-up, scene load, backend, exit) is taken off a 120 s one, which leaves
// the frames of 119 s of game time; the bot's frames are printed beside the idle run's, with the
// real-time factor: game seconds over the wall time the frames took. Each figure is the median
// of N runs (default 7), the runs of every kind taken in turn so that a change in the machine's
// load falls on all of them. --program times another build of the game (another commit's, to
// compare). Run it on a core of its own: taskset -c 3 build/bin/headless_run_bench
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Timing {
    double wall = 0;  // seconds
    double cpu = 0;   // user and system seconds, all threads
};

// One run of the program with its output thrown away; exits the benchmark when it fails.
Timing RunOnce(const std::vector<std::string>& args) {
    namespace fs = std::filesystem;
    fs::path data = fs::temp_directory_path() / ("hr_headless_bench_" + std::to_string(::getpid()));
    fs::remove_all(data);
    std::vector<std::string> argv = args;
    argv.push_back("--data-dir");
    argv.push_back(data.string());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int err = posix_spawn(&pid, raw[0], &files, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (err != 0) {
        std::fprintf(stderr, "headless_run_bench: cannot start %s: %s\n", raw[0],
                     std::strerror(err));
        std::exit(1);
    }
    int status = 0;
    rusage ru{};
    while (::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {
    }
    Timing t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    fs::remove_all(data);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "headless_run_bench: %s ended with status %d\n", raw[0], status);
        std::exit(1);
    }
    return t;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Kind {
    const char* name;
    bool bot;
    std::vector<Timing> shortRuns, longRuns;
};

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    std::string program = HOSERUSH_GAME_PROGRAM;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            runs = std::atoi(argv[++i]);
            continue;
        }
        if (std::strcmp(argv[i], "--program") == 0 && i + 1 < argc) {
            program = argv[++i];
            continue;
        }
        std::fprintf(stderr, "usage: headless_run_bench [--runs N] [--program PATH]\n");
        return 2;
    }
    constexpr double kShort = 1, kLong = 120;
    Kind kinds[] = {{"idle", false, {}, {}}, {"bot", true, {}, {}}};
    auto args = [&program](const Kind& k, double seconds) {
        std::vector<std::string> a{program, "--headless", "--seconds",
                                   std::to_string(int(seconds))};
        if (k.bot) a.push_back("--bot");
        return a;
    };
    for (int r = 0; r < runs; ++r)
        for (Kind& k : kinds) {
            k.shortRuns.push_back(RunOnce(args(k, kShort)));
            k.longRuns.push_back(RunOnce(args(k, kLong)));
        }
    std::printf(
        "%s: %d runs of each; medians; frames = the %g s run less the %g s run (%g s of "
        "game)\n",
        program.c_str(), runs, kLong, kShort, kLong - kShort);
    double idleFrames = 0;
    for (Kind& k : kinds) {
        auto pick = [](const std::vector<Timing>& v, double Timing::*f) {
            std::vector<double> out;
            for (const Timing& t : v) out.push_back(t.*f);
            return Median(out);
        };
        double wallShort = pick(k.shortRuns, &Timing::wall);
        double wallLong = pick(k.longRuns, &Timing::wall);
        double frames = wallLong - wallShort;
        double cpuFrames = pick(k.longRuns, &Timing::cpu) - pick(k.shortRuns, &Timing::cpu);
        if (!k.bot) idleFrames = frames;
        std::printf(
            "%-4s: %g s run %.3f s, %g s run %.3f s wall; frames %.3f s wall (%.3f s CPU), "
            "real-time factor %.0fx",
            k.name, kShort, wallShort, kLong, wallLong, frames, cpuFrames,
            frames > 0 ? (kLong - kShort) / frames : 0.0);
        if (k.bot && idleFrames > 0)
            std::printf(", %.2fx the idle run's frames", frames / idleFrames);
        std::printf("\n");
    }
    return 0;
}
