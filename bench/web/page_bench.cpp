// page_bench [--level N] [--seconds S] [--pixel-ratio R] [--desktop FILE] [--trace FILE]
// The page in headless Chromium (WebGL2 on SwiftShader, the page tests' phone: 390x844 CSS pixels
// at three device pixels, touch) against a real hoserush-server that serves the built page
// (<build>/web) and is its backend. It measures what a first visit downloads (the encoded bytes
// of every answer, as the browser asked for them), the time from navigation to the game's first
// frame, the page's own frame clock over S seconds of level index N played by touch as the bot
// plays (Hose), and the tab's memory; a second visit's download and first frame too. FILE is
// desktop_bench's output from the same go (bench/web/run), printed beside the page's figures.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.hpp"
#include "samples.hpp"
#include "server/tests/support.hpp"
#include "web/page/first_steps.hpp"
#include "web/page/hose.hpp"
#include "web/page/phone_page.hpp"

namespace {

using namespace std::chrono_literals;
using hrbench::Percentile;
using hrtest::Chromium;
using hrtest::PhonePage;
using Json = nlohmann::json;

constexpr double kMegabyte = 1e6;
constexpr double kDownloadTarget = 8 * kMegabyte;
constexpr double kP99Target = 20;

void Need(bool done, const std::string& what) {
    if (!done) throw std::runtime_error(what);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One answer the page received: where from, how it came, how many bytes.
struct Download {
    std::string url;
    std::string encoding;  // the answer's Content-Encoding; empty for none
    bool cached = false;   // from the browser's cache, not the network
    double wire = 0;       // bytes received, headers included
    double body = 0;       // bytes once decoded
};

std::string HeaderOf(const Json& headers, const std::string& name) {
    if (!headers.is_object()) return {};
    for (const auto& [key, value] : headers.items())
        if (strcasecmp(key.c_str(), name.c_str()) == 0 && value.is_string()) return value;
    return {};
}

// Every answer of the network events kept for `session` since the last call, in the order asked.
std::vector<Download> TakeDownloads(Chromium& browser, const std::string& session,
                                    std::string& acceptEncoding) {
    std::vector<std::string> order;
    std::map<std::string, Download> byId;
    for (const Json& e : browser.TakeEvents("Network.requestWillBeSent", session)) {
        std::string id = e["requestId"];
        if (!byId.count(id)) order.push_back(id);
        byId[id].url = e["request"].value("url", "");
    }
    for (const Json& e : browser.TakeEvents("Network.requestWillBeSentExtraInfo", session))
        if (std::string asked = HeaderOf(e["headers"], "accept-encoding"); !asked.empty())
            acceptEncoding = asked;
    for (const Json& e : browser.TakeEvents("Network.responseReceived", session)) {
        Download& d = byId[e["requestId"].get<std::string>()];
        const Json& r = e["response"];
        d.encoding = HeaderOf(r["headers"], "content-encoding");
        d.cached = r.value("fromDiskCache", false) || r.value("fromPrefetchCache", false) ||
                   r.value("fromServiceWorker", false);
    }
    // A memory-cached answer has no responseReceived: it came from no network at all.
    for (const Json& e : browser.TakeEvents("Network.requestServedFromCache", session))
        byId[e["requestId"].get<std::string>()].cached = true;
    for (const Json& e : browser.TakeEvents("Network.dataReceived", session))
        byId[e["requestId"].get<std::string>()].body += e.value("dataLength", 0.0);
    for (const Json& e : browser.TakeEvents("Network.loadingFinished", session))
        byId[e["requestId"].get<std::string>()].wire = e.value("encodedDataLength", 0.0);
    std::vector<Download> all;
    for (const std::string& id : order) all.push_back(byId[id]);
    return all;
}

std::string PathOf(const std::string& url) {
    std::size_t scheme = url.find("://");
    std::size_t path = scheme == std::string::npos ? 0 : url.find('/', scheme + 3);
    return path == std::string::npos ? "/" : url.substr(path);
}

// The backend's API and its stand-ins' (the time gate's /api/ip) beside the page's own files.
bool IsBackend(const Download& d) {
    std::string path = PathOf(d.url);
    return path.rfind("/v1/", 0) == 0 || path.rfind("/api/", 0) == 0;
}

// A visit's download and first frame.
struct Visit {
    std::vector<Download> files;  // the page's own: everything but the backend's answers
    double pageWire = 0, pageBody = 0;
    double firstFrameMs = 0;   // navigation to the end of the game's first frame
    double filesLoadedMs = 0;  // navigation to the last of the page's files in
};

Visit Measure(Chromium& browser, PhonePage& page, std::string& acceptEncoding) {
    Visit v;
    Json first = page.Evaluate("window.hoserushFrameClock.firstFrameEnd()");
    Need(first.is_number(), "the page's frame clock saw no frame of the game");
    v.firstFrameMs = first;
    v.filesLoadedMs = page.Evaluate(
        "performance.getEntriesByType('resource')"
        ".filter(e => !/^\\/(v1|api)\\//.test(new URL(e.name).pathname))"
        ".reduce((at, e) => Math.max(at, e.responseEnd), 0)");
    // The home screen's manifest and icons may come after the first frame.
    browser.Pump(1s);
    for (Download& d : TakeDownloads(browser, page.session(), acceptEncoding)) {
        if (IsBackend(d)) continue;
        v.pageWire += d.wire;
        v.pageBody += d.body;
        v.files.push_back(d);
    }
    return v;
}

void PrintFiles(const Visit& v) {
    for (const Download& d : v.files)
        std::printf("  %-40s %10.0f B on the wire  %10.0f B decoded  %s%s\n",
                    PathOf(d.url).substr(0, 40).c_str(), d.wire, d.body,
                    d.encoding.empty() ? "identity" : d.encoding.c_str(),
                    d.cached ? " (browser cache)" : "");
}

// The browser's processes: their CPU time so far and their memory, by pid.
struct ProcessInfo {
    std::string type;
    int pid = 0;
    double cpuSeconds = 0;
    double rssMb = 0, peakMb = 0;
};

std::vector<ProcessInfo> Processes(Chromium& browser) {
    std::vector<ProcessInfo> all;
    Json info = browser.Send("SystemInfo.getProcessInfo");
    for (const Json& p : info["processInfo"]) {
        ProcessInfo pi;
        pi.type = p.value("type", "");
        pi.pid = p.value("id", 0);
        pi.cpuSeconds = p.value("cpuTime", 0.0);
        pi.rssMb = hrbench::ResidentMegabytes("VmRSS:", pi.pid);
        pi.peakMb = hrbench::ResidentMegabytes("VmHWM:", pi.pid);
        all.push_back(pi);
    }
    return all;
}

// The renderer that holds the game: the largest, since the game's heap alone is tens of MB and a
// blank tab's renderer a few.
const ProcessInfo* Largest(const std::vector<ProcessInfo>& all, const std::string& type) {
    const ProcessInfo* largest = nullptr;
    for (const ProcessInfo& p : all)
        if (p.type == type && (!largest || p.rssMb > largest->rssMb)) largest = &p;
    return largest;
}

double CpuSecondsOf(const std::vector<ProcessInfo>& all, int pid) {
    for (const ProcessInfo& p : all)
        if (p.pid == pid) return p.cpuSeconds;
    return 0;
}

struct Memory {
    double jsHeapMb = 0, wasmMb = 0;
    ProcessInfo renderer, gpu;
};

Memory MemoryOf(Chromium& browser, PhonePage& page) {
    Memory m;
    Json metrics = browser.Send("Performance.getMetrics", {}, page.session());
    for (const Json& metric : metrics["metrics"])
        if (metric["name"] == "JSHeapUsedSize")
            m.jsHeapMb = metric["value"].get<double>() / kMegabyte;
    // The module's heap is a script global of the classic script emscripten writes.
    m.wasmMb = page.Evaluate("typeof wasmMemory === 'object' ? wasmMemory.buffer.byteLength : 0")
                   .get<double>() /
               kMegabyte;
    std::vector<ProcessInfo> all = Processes(browser);
    if (const ProcessInfo* r = Largest(all, "renderer")) m.renderer = *r;
    if (const ProcessInfo* g = Largest(all, "GPU")) m.gpu = *g;
    return m;
}

// The frames of a stretch of play, from the page's frame clock.
struct Frames {
    std::vector<double> intervals, work;  // ms
    double seconds = 0;
    double Fps() const { return seconds > 0 ? double(intervals.size()) / seconds : 0; }
    int Over(double ms) const {
        int n = 0;
        for (double i : intervals) n += i > ms;
        return n;
    }
};

Frames FramesOf(const Json& taken) {
    Frames f;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        f.work.push_back(taken[i][1]);
        if (i == 0) continue;
        double interval = taken[i][0].get<double>() - taken[i - 1][0].get<double>();
        f.intervals.push_back(interval);
        f.seconds += interval / 1000;
    }
    return f;
}

// A player whose progress stands at `level`: the stored preferences say so, as the desktop's
// --level does before its first scene. The page reads them at its next start.
void StoreLevel(PhonePage& page, int level) {
    Json done = page.Evaluate(
        "new Promise((ok, no) => {"
        "  const file = '/data/preferences.json';"
        "  const prefs = FS.analyzePath(file).exists"
        "    ? JSON.parse(FS.readFile(file, {encoding: 'utf8'})) : {ints: {}, floats: {}, texts: "
        "{}};"
        "  prefs.ints.CurrentLevel = " +
        std::to_string(level) +
        ";"
        "  FS.writeFile(file, JSON.stringify(prefs));"
        "  FS.syncfs(false, e => e ? no(String(e)) : ok(true));"
        "})");
    Need(done == true, "the stored preferences could not be written: " + done.dump());
}

// A Chrome trace of every process of the browser from now until StopTrace (chrome://tracing or
// Perfetto reads it): where the frame time goes, the page's main loop, the compositor or
// SwiftShader's drawing in the GPU process.
void StartTrace(Chromium& browser) {
    browser.Send("Tracing.start",
                 {{"transferMode", "ReturnAsStream"},
                  {"traceConfig",
                   {{"recordMode", "recordAsMuchAsPossible"},
                    {"includedCategories",
                     {"toplevel", "gpu", "viz", "cc", "blink", "v8", "benchmark",
                      "disabled-by-default-devtools.timeline", "disabled-by-default-gpu.service",
                      "disabled-by-default-gpu.decoder"}}}}});
}

void StopTrace(Chromium& browser, const std::string& file) {
    browser.Send("Tracing.end");
    auto done = browser.WaitForEvent("Tracing.tracingComplete", "", 60s);
    Need(done && done->contains("stream"), "the browser wrote no trace");
    std::ofstream out(file, std::ios::binary);
    for (;;) {
        Json chunk = browser.Send("IO.read", {{"handle", (*done)["stream"]}, {"size", 1 << 20}});
        Need(!chunk.value("base64Encoded", false), "the trace came base64-encoded");
        out << chunk.value("data", "");
        if (chunk.value("eof", false)) break;
    }
    browser.Send("IO.close", {{"handle", (*done)["stream"]}});
    Need(bool(out), "cannot write " + file);
}

// The desktop benchmark's figures from its output lines ("frame_interval_ms: p50=16.67 p99=...").
class DesktopFigures {
public:
    explicit DesktopFigures(std::string text) : text_(std::move(text)) {}
    // The number after `field` on the line of `name` (the first one after the colon for an
    // empty field); NaN where the desktop was not run or did not print it.
    double Get(const std::string& name, const std::string& field = "") const {
        std::istringstream lines(text_);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind(name + ":", 0) != 0) continue;
            std::size_t at = field.empty() ? name.size() + 1 : line.find(field);
            if (at == std::string::npos) break;
            return std::strtod(line.c_str() + at + field.size(), nullptr);
        }
        return std::nan("");
    }

private:
    std::string text_;
};

std::string Ms(double v) {
    if (std::isnan(v)) return "-";
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", v);
    return b;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    in >> one >> five >> fifteen;
    char b[64];
    std::snprintf(b, sizeof b, "%.1f / %.1f / %.1f", one, five, fifteen);
    return b;
}

std::string CpuModel() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown processor";
}

bool Arg(int& i, int argc, char** argv, const char* name, std::string& out) {
    if (std::strcmp(argv[i], name) != 0 || i + 1 >= argc) return false;
    out = argv[++i];
    return true;
}

int Number(const std::string& text, const char* name, int least) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < least || v > 1000) {
        std::fprintf(stderr, "page_bench: %s wants a whole number from %d\n", name, least);
        std::exit(2);
    }
    return int(v);
}

}  // namespace

int main(int argc, char** argv) {
    std::string levelText = "4", secondsText = "20", ratioText = "3", desktopFile, traceFile;
    for (int i = 1; i < argc; ++i) {
        if (Arg(i, argc, argv, "--level", levelText) ||
            Arg(i, argc, argv, "--seconds", secondsText) ||
            Arg(i, argc, argv, "--pixel-ratio", ratioText) ||
            Arg(i, argc, argv, "--desktop", desktopFile) ||
            Arg(i, argc, argv, "--trace", traceFile))
            continue;
        std::fprintf(
            stderr,
            "usage: page_bench [--level N] [--seconds S] [--pixel-ratio R] [--desktop FILE] "
            "[--trace FILE]\n");
        return 2;
    }
    const int level = Number(levelText, "--level", 0);
    const int seconds = Number(secondsText, "--seconds", 1);
    const int ratio = Number(ratioText, "--pixel-ratio", 1);
    try {
        DesktopFigures desktop(desktopFile.empty() ? "" : ReadText(desktopFile));
        const std::string loadAtStart = LoadAverage();
        std::string why;
        auto browser = Chromium::Start(HOSERUSH_CHROMIUM, why);
        Need(browser != nullptr, "chromium cannot start: " + why);
        hrtest::TempDir dir;
        hrtest::ServerProcess server(HOSERUSH_SERVER_EXE, (dir.path() / "server.db").string(),
                                     {"--web-root", HOSERUSH_WEB_ROOT});
        const std::string origin = "http://127.0.0.1:" + std::to_string(server.port()) + "/";

        PhonePage page(*browser);
        // The same phone with fewer device pixels: what the picture's size costs.
        if (ratio != PhonePage::kPixelRatio)
            browser->Send("Emulation.setDeviceMetricsOverride",
                          {{"width", PhonePage::kWidth},
                           {"height", PhonePage::kHeight},
                           {"deviceScaleFactor", ratio},
                           {"mobile", true},
                           {"screenOrientation", {{"type", "portraitPrimary"}, {"angle", 0}}}},
                          page.session());
        browser->Send("Page.addScriptToEvaluateOnNewDocument",
                      {{"source", ReadText(HOSERUSH_FRAME_CLOCK)}}, page.session());
        browser->Send("Performance.enable", {}, page.session());
        const std::string product = browser->Send("Browser.getVersion").value("product", "");

        // The first visit: a fresh profile, nothing cached.
        std::string acceptEncoding;
        page.Open(origin);
        Visit first = Measure(*browser, page, acceptEncoding);
        const std::string gl = page.Evaluate(
            "(() => { const gl = document.getElementById('canvas').getContext('webgl2');"
            "  const info = gl.getExtension('WEBGL_debug_renderer_info');"
            "  return info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : "
            "gl.getParameter(gl.RENDERER); })()");
        Memory atMenu = MemoryOf(*browser, page);

        // A named player at the menu, whose progress then stands at `level`.
        hrtest::AnswerTheNameForm(*browser, page, "Bench Hoser");
        hrtest::CloseTheFirstPanels(page);
        Need(page.WaitUntil([&] { return page.Evaluate("window.hoserush.storage.idle()") == true; },
                            10s),
             "the page's files never reached IndexedDB");
        StoreLevel(page, level);
        page.Reload();
        Visit second = Measure(*browser, page, acceptEncoding);
        Need(page.State()["level"] == level, "the page did not start at level index " +
                                                 std::to_string(level) + ": " +
                                                 page.State().dump());
        hrtest::CloseTheFirstPanels(page);

        // The level burning, played by one finger as the bot plays.
        Need(page.TapButton("Play"), "no Play on the menu");
        Need(page.WaitUntil(
                 [&] {
                     return page.Probe({{"active", "Start Window"}}) == true;
                 },
                 10s),
             "the level's start window never came");
        page.Tap({195, 500});
        Need(page.WaitUntil(
                 [&] {
                     return page.Probe({{"active", "Start Window"}}) == false;
                 },
                 10s),
             "a tap did not close the start window");
        page.Evaluate("window.hoserushFrameClock.restart()");
        std::vector<ProcessInfo> before = Processes(*browser);
        if (!traceFile.empty()) StartTrace(*browser);
        hrtest::Hose hose(page, 1);
        hose.Press();
        const auto started = std::chrono::steady_clock::now();
        hrtest::Outcome outcome = hose.Play(std::chrono::seconds(seconds));
        const double played =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        Frames frames = FramesOf(page.Evaluate("window.hoserushFrameClock.take()"));
        std::vector<ProcessInfo> after = Processes(*browser);
        hose.Lift();
        if (!traceFile.empty()) StopTrace(*browser, traceFile);
        Memory inLevel = MemoryOf(*browser, page);
        const std::string loadAtEnd = LoadAverage();

        // CPU a frame in the game's renderer and in the GPU process (SwiftShader draws there).
        auto cpuPerFrame = [&](const ProcessInfo& p) {
            double spent = CpuSecondsOf(after, p.pid) - CpuSecondsOf(before, p.pid);
            return frames.intervals.empty() ? 0.0 : spent * 1000 / double(frames.intervals.size());
        };

        std::printf("== the page in headless Chromium beside the desktop game, on this machine\n");
        std::printf("machine: %ld cores (%s); load average %s at the start, %s at the end\n",
                    sysconf(_SC_NPROCESSORS_ONLN), CpuModel().c_str(), loadAtStart.c_str(),
                    loadAtEnd.c_str());
        std::printf(
            "browser: %s, WebGL2 on %s; a phone's view of %dx%d CSS pixels at %d "
            "(%dx%d drawn)\n",
            product.c_str(), gl.c_str(), PhonePage::kWidth, PhonePage::kHeight, ratio,
            PhonePage::kWidth * ratio, PhonePage::kHeight * ratio);
        std::printf("the browser asked for: Accept-Encoding: %s\n", acceptEncoding.c_str());
        std::printf("first visit, the page's files:\n");
        PrintFiles(first);
        std::printf("second visit, the page's files:\n");
        PrintFiles(second);
        const char* ended = outcome == hrtest::Outcome::Won    ? "won"
                            : outcome == hrtest::Outcome::Lost ? "lost"
                                                               : "still burning";
        std::printf(
            "level index %d played by touch (Hose) for %.1f s, %s at the end; %zu frames "
            "timed\n",
            level, played, ended, frames.intervals.size());

        std::printf(
            "\n| figure | page (Chromium, SwiftShader) | desktop (Xvfb, llvmpipe) | "
            "target |\n|---|---|---|---|\n");
        std::printf(
            "| first visit download, page files | %.2f MB (%.2f MB decoded, %zu files) | "
            "- | under 8 MB: %s |\n",
            first.pageWire / kMegabyte, first.pageBody / kMegabyte, first.files.size(),
            first.pageWire < kDownloadTarget ? "met" : "MISSED");
        std::printf("| second visit download, page files | %.1f KB | - | - |\n",
                    second.pageWire / 1000);
        std::printf(
            "| first visit: files in / first frame | %.0f / %.0f ms after navigation | "
            "%s ms after start | - |\n",
            first.filesLoadedMs, first.firstFrameMs,
            Ms(desktop.Get("startup_to_first_frame_ms")).c_str());
        std::printf("| second visit: files in / first frame | %.0f / %.0f ms | - | - |\n",
                    second.filesLoadedMs, second.firstFrameMs);
        std::printf("| frames per second, burning level | %.1f | %s | 60 |\n", frames.Fps(),
                    Ms(desktop.Get("frames_per_second")).c_str());
        const double p99 = Percentile(frames.intervals, 99);
        std::printf(
            "| frame interval p50 / p99 / max | %.1f / %.1f / %.1f ms | %s / %s / %s ms | "
            "p99 under 20 ms: %s |\n",
            Percentile(frames.intervals, 50), p99, Percentile(frames.intervals, 100),
            Ms(desktop.Get("frame_interval_ms", "p50=")).c_str(),
            Ms(desktop.Get("frame_interval_ms", "p99=")).c_str(),
            Ms(desktop.Get("frame_interval_ms", "max=")).c_str(),
            p99 < kP99Target ? "met" : "MISSED");
        std::printf("| frames over 20 ms | %d of %zu | - | - |\n", frames.Over(kP99Target),
                    frames.intervals.size());
        std::printf("| main loop's work a frame p50 / p99 | %.1f / %.1f ms | %s / %s ms | - |\n",
                    Percentile(frames.work, 50), Percentile(frames.work, 99),
                    Ms(desktop.Get("frame_work_ms", "p50=")).c_str(),
                    Ms(desktop.Get("frame_work_ms", "p99=")).c_str());
        std::printf(
            "| CPU a frame: renderer / GPU process | %.1f / %.1f ms | %s ms, all threads | "
            "- |\n",
            cpuPerFrame(inLevel.renderer), cpuPerFrame(inLevel.gpu),
            Ms(desktop.Get("cpu_ms_per_frame")).c_str());
        std::printf("| JS heap used, menu / level | %.1f / %.1f MB | - | - |\n", atMenu.jsHeapMb,
                    inLevel.jsHeapMb);
        std::printf("| WebAssembly memory, menu / level | %.1f / %.1f MB | - | - |\n",
                    atMenu.wasmMb, inLevel.wasmMb);
        std::printf(
            "| renderer RSS, menu / level (peak) | %.0f / %.0f (%.0f) MB | %s MB peak, "
            "the whole process | - |\n",
            atMenu.renderer.rssMb, inLevel.renderer.rssMb, inLevel.renderer.peakMb,
            Ms(desktop.Get("peak_memory_mb")).c_str());
        std::printf("| GPU process RSS, level (peak) | %.0f (%.0f) MB | - | - |\n",
                    inLevel.gpu.rssMb, inLevel.gpu.peakMb);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "page_bench: %s\n", e.what());
        return 1;
    }
}
