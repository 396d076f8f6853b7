// desktop_bench [--level N] [--seconds S] [--seed N] [--width W --height H] [--backend-delay-ms D]
// Plays the game in its window with the bot for S real seconds and prints what it measured.
// The game talks to its embedded backend over HTTP as a window run does; with D > 0 every answer
// is held D ms by a proxy in front of it, to show that no frame waits on the network.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "app/backend.hpp"
#include "app/bot.hpp"
#include "app/desktop/desktop.hpp"
#include "app/session.hpp"
#include "platform/preferences.hpp"
#include "prefs/keys.hpp"
#include "samples.hpp"
#include "support/fake_http.hpp"
#include "support/http_test_client.hpp"

using namespace hr;

namespace {

using hrbench::Percentile;

// Tries one option at argv[i]. On a match it moves `i` on to the value, so the caller's loop steps
// over both words. A name that stands last with no value after it returns false, like an unknown
// word, and main answers that with the usage text. The whole value has to be a number: "12" is
// taken, while "12x" leaves `end` on the "x" and exits with 2.
bool Arg(int& i, int argc, char** argv, const char* name, double& out) {
    if (std::strcmp(argv[i], name) != 0 || i + 1 >= argc) return false;
    char* end = nullptr;
    out = std::strtod(argv[++i], &end);
    if (!end || *end) {
        std::fprintf(stderr, "desktop_bench: %s wants a number\n", name);
        std::exit(2);
    }
    return true;
}

// Hands every request on to the backend after `delay`, from its own threads.
class SlowProxy {
public:
    // Only stores the target and the delay; `server_` starts from its own member initialiser and
    // calls Forward for each request it gets.
    SlowProxy(const std::string& backendUrl, std::chrono::milliseconds delay)
        : backend_(backendUrl), delay_(delay) {}
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

private:
    // Sleeps once per request, before the backend hears of it, then sends the request on and
    // copies back status, body and content type. Other answer headers are not passed along.
    void Forward(const hrtest::FakeRequest& req, hrtest::FakeResponse& res) {
        std::this_thread::sleep_for(delay_);
        hrtest::Headers headers;
        // These two headers describe the request as it came to the proxy, not the one the proxy
        // sends out, so they are left behind.
        for (const auto& [k, v] : req.headers)
            if (k != "Host" && k != "Content-Length") headers.emplace(k, v);
        const std::string type = req.Header("Content-Type");
        // An empty result means the backend gave no answer. The caller then gets 502, the HTTP
        // status for a gateway whose upstream failed, so it still receives a reply.
        hrtest::HttpResult r = backend_.Send(req.method, req.target, headers, req.body, type);
        if (!r) {
            res.status = 502;
            return;
        }
        res.status = r->status;
        res.SetContent(r->body, r->Header("Content-Type"));
    }

    // This and `delay_` stand before `server_` so that both are built by the time the first
    // request can reach Forward.
    hrtest::HttpTestClient backend_;
    std::chrono::milliseconds delay_;
    // Last: it stops serving before the client it forwards to goes.
    hrtest::FakeHttp server_{[this](hrtest::FakeHttp&, const hrtest::FakeRequest& req,
                                    hrtest::FakeResponse& res) { Forward(req, res); }};
};

// The machine's own spread: a thread beside the game, on the same cores, that only sleeps to
// 1/60 s after it last woke, as the window waits to show each picture, records the intervals it
// wakes at. No picture of the game comes steadier than these.
class Metronome {
public:
    Metronome()
        : thread_([this] {
              using Clock = std::chrono::steady_clock;
              // The cast cuts 1/60 s down to whole clock ticks: 16,666,666 ns on a clock that
              // counts nanoseconds.
              const auto period = std::chrono::duration_cast<Clock::duration>(
                  std::chrono::duration<double>(1.0 / 60));
              auto last = Clock::now();
              while (!stop_) {
                  // The next wake is set from the last real one, not from a fixed grid. A wake 2
                  // ms late records about 18.7 ms and the following interval starts there, so no
                  // short interval follows to make up for it.
                  std::this_thread::sleep_until(last + period);
                  auto now = Clock::now();
                  intervals_.push_back(std::chrono::duration<double>(now - last).count());
                  last = now;
              }
          }) {}
    // The intervals, once it has stopped.
    std::vector<double> Stop() {
        stop_ = true;
        thread_.join();
        return intervals_;
    }

private:
    // Atomic because the main thread sets it while the other reads it. `intervals_` needs no lock,
    // as Stop reads it only after the join. Both are declared before `thread_`, which uses them as
    // soon as it is built.
    std::atomic<bool> stop_{false};
    std::vector<double> intervals_;
    std::thread thread_;
};

}  // namespace

// Reads the options, plays the game inside one block, then prints the figures from what the block
// left in `stats` and `ticks`. Bad options return 2, and a missing display or a failed start
// returns 1.
int main(int argc, char** argv) {
    // All are doubles so that Arg can fill any of them; those that need whole numbers are cast
    // where they are used, which drops the fraction.
    double level = 4, seconds = 20, seed = 1, width = 540, height = 960, delayMs = 0;
    for (int i = 1; i < argc; ++i) {
        if (Arg(i, argc, argv, "--level", level) || Arg(i, argc, argv, "--seconds", seconds) ||
            Arg(i, argc, argv, "--seed", seed) || Arg(i, argc, argv, "--width", width) ||
            Arg(i, argc, argv, "--height", height) ||
            Arg(i, argc, argv, "--backend-delay-ms", delayMs))
            continue;
        std::fprintf(
            stderr,
            "usage: desktop_bench [--level N] [--seconds S] [--seed N] [--width W --height H] "
            "[--backend-delay-ms D]\n");
        return 2;
    }
    std::string why;
    if (!desktop::DisplayAvailable(why)) {
        std::fprintf(stderr, "desktop_bench: no display (%s); run it through bench/desktop/run\n",
                     why.c_str());
        return 1;
    }
    namespace fs = std::filesystem;
    // The process id in the name keeps benches that run at the same time out of each other's data.
    fs::path data = fs::temp_directory_path() / ("hr_desktop_bench_" + std::to_string(::getpid()));
    fs::remove_all(data);

    desktop::FrameStats stats;
    std::vector<double> ticks;
    int code = 0;
    {
        // This block ends the session, the proxy and the backend before their data directory is
        // removed below.
        SessionOptions so;
        so.seed = uint64_t(seed);
        so.dataDir = data;
        so.assetsDir = HOSERUSH_BENCH_ASSETS;
        so.level = int(level);
        Backend backend;
        std::string error;
        if (!backend.StartEmbedded(data, error)) {
            std::fprintf(stderr, "desktop_bench: %s\n", error.c_str());
            return 1;
        }
        std::unique_ptr<SlowProxy> proxy;
        if (delayMs > 0) {
            // The proxy takes the embedded backend's address first, and only then is the game's
            // side pointed at the proxy. The delay is cut to whole milliseconds, so 2.7 holds each
            // answer for 2.
            proxy = std::make_unique<SlowProxy>(backend.url(),
                                                std::chrono::milliseconds(int64_t(delayMs)));
            if (!backend.UseRemote(proxy->url(), error)) {
                std::fprintf(stderr, "desktop_bench: %s\n", error.c_str());
                return 1;
            }
        }
        Session session(so);
        if (!session.started()) {
            std::fprintf(stderr, "desktop_bench: the scenes did not load from %s\n",
                         so.assetsDir.c_str());
            return 1;
        }
        backend.Connect(session.engine(), BackendConnection{});
        // Every advance comes back to the same level, so the whole run measures it.
        auto stay = session.engine().notable().Subscribe(
            [&session, level](const std::string& kind, const std::string&) {
                // `level` keeps the value from the command line, so with --level 4 each advance
                // writes 4 over the stored level.
                if (kind == "level advanced")
                    session.engine().prefs().SetInt(keys::CurrentLevel, int(level));
            });
        BotDriver bot;
        desktop::Options o;
        o.width = int(width);
        o.height = int(height);
        o.seconds = seconds;
        // `stats` is declared outside the block because the report reads it after the session is
        // gone.
        o.stats = &stats;
        // Started right before Run and stopped right after it, so that both series of intervals
        // are taken under the same load.
        Metronome metronome;
        // The code is kept and returned at the very end, so the figures are printed even when it
        // is not 0.
        code = desktop::Run(session, &bot, o);
        ticks = metronome.Stop();
        const RunTally& t = session.tally();
        std::printf(
            "play (level index %d, again after each win): fires_lit=%d fires_out=%d hits=%d "
            "arsonists_fallen=%d wins=%d losses=%d\n",
            int(level), t.firesLit, t.firesOut, t.hits, t.arsonistsFallen, t.wins, t.losses);
    }
    fs::remove_all(data);

    double wall = 0;
    // The rates below divide by this sum of recorded intervals, not by the seconds asked for: 1200
    // intervals that add up to 20 s give 60.00.
    for (double d : stats.intervalSeconds) wall += d;
    size_t shown = stats.intervalSeconds.size();
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    std::printf("backend_delay_ms: %.0f\n", delayMs);
    std::printf("startup_to_first_frame_ms: %.1f\n", stats.firstFrameSeconds * 1000);
    std::printf("frames_per_second: %.2f (%zu frames in %.2f s)\n",
                wall > 0 ? double(shown) / wall : 0.0, shown, wall);
    std::printf("simulation_steps_per_second: %.2f (dropped steps: %ld)\n",
                wall > 0 ? double(stats.steps) / (wall + 1e-9) : 0.0, stats.droppedSteps);
    std::printf("frame_interval_ms: p50=%.2f p99=%.2f max=%.2f\n",
                Percentile(stats.intervalSeconds, 50) * 1000,
                Percentile(stats.intervalSeconds, 99) * 1000,
                Percentile(stats.intervalSeconds, 100) * 1000);
    std::printf(
        "sleeper_interval_ms: p50=%.2f p99=%.2f max=%.2f (a thread beside the game that only "
        "sleeps "
        "to 1/60 s after it last woke: the machine's own spread)\n",
        Percentile(ticks, 50) * 1000, Percentile(ticks, 99) * 1000, Percentile(ticks, 100) * 1000);
    std::printf(
        "frame_work_ms: p50=%.2f p99=%.2f (events, steps, drawing and showing, without the wait "
        "for the picture's moment)\n",
        Percentile(stats.frameSeconds, 50) * 1000, Percentile(stats.frameSeconds, 99) * 1000);
    // The work part by part, and what the frames shown late spent their time on.
    auto part = [&](double desktop::FrameParts::*field) {
        // Gathers one field over all frames, in milliseconds. Each part is ranked by itself, so
        // the p99 values may come from different frames and need not add up to the p99 of the
        // whole work.
        std::vector<double> v;
        for (const auto& f : stats.parts) v.push_back(f.*field * 1000);
        return std::pair{Percentile(v, 50), Percentile(v, 99)};
    };
    // One table serves both the percentiles and the late-frame means. `sums` takes its size from
    // it, so a new part needs only a new row here.
    const std::pair<const char*, double desktop::FrameParts::*> fields[] = {
        {"steps", &desktop::FrameParts::steps},
        {"scene", &desktop::FrameParts::scene},
        {"interface", &desktop::FrameParts::interface},
        {"finish", &desktop::FrameParts::finish},
        {"present", &desktop::FrameParts::present}};
    std::printf("frame_parts_ms:");
    for (auto [name, field] : fields) {
        auto [p50, p99] = part(field);
        std::printf(" %s p50=%.2f p99=%.2f", name, p50, p99);
    }
    std::printf("\n");
    // About 0.8 ms more than 1/60 s. The label printed below spells out 17.5, so change the two
    // together.
    constexpr double kLate = 0.0175;
    size_t late = 0;
    double waited = 0, sums[std::size(fields)] = {};
    // Interval i is matched with the work of frame i + 1, the frame whose showing closed it; the
    // second condition keeps that index inside `parts`. `frameSeconds` is read at the same index
    // and has to be as long.
    for (size_t i = 0; i < stats.intervalSeconds.size() && i + 1 < stats.parts.size(); ++i) {
        if (stats.intervalSeconds[i] <= kLate) continue;
        ++late;
        // What the frame's own work does not account for counts as waiting: a 20 ms interval with
        // 6 ms of work adds 14 ms.
        waited += stats.intervalSeconds[i] - stats.frameSeconds[i + 1];
        for (size_t k = 0; k < std::size(fields); ++k)
            sums[k] += stats.parts[i + 1].*fields[k].second;
    }
    // The sums become means over the late frames alone. With none late, zeros are printed instead
    // of dividing by zero.
    std::printf("frames_over_17.5_ms: %zu of %zu; their mean ms: waiting=%.2f", late,
                stats.intervalSeconds.size(), late ? waited / double(late) * 1000 : 0.0);
    for (size_t k = 0; k < std::size(fields); ++k)
        std::printf(" %s=%.2f", fields[k].first, late ? sums[k] / double(late) * 1000 : 0.0);
    std::printf("\n");
    std::printf(
        "cpu_ms_per_frame: %.2f (all threads; two cores give 33.3 at 60 frames per second)\n",
        shown ? stats.cpuSecondsShown / double(shown) * 1000 : 0.0);
    // Linux gives ru_maxrss in kilobytes, hence the 1024. It is the highest point of the whole
    // process, so reading it after the session has gone still counts the play.
    std::printf("peak_memory_mb: %.1f\n", double(ru.ru_maxrss) / 1024);
    std::printf("max_triangles: %zu\n", stats.maxTriangles);
    return code;
}
