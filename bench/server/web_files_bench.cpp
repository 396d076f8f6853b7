// The browser build's files over HTTP, each read from disk on every request: the page (2 KB),
// the .wasm (1.2 MB) and its gzip copy (400 KB), from 1 and 16 keep-alive clients. What the
// read per request costs beside a cache, in answers and bytes per second.
//   build/bin/web_files_bench
//   taskset -c 0,1 build/bin/web_files_bench        two cores, clients included
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bench_support.hpp"
#include "hoserush/server/server.hpp"

namespace {

using hoserush::server::Server;
using hoserush::server::Settings;

// Bytes that do not compress, so that the sizes are the build's.
std::string Noise(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

struct WebServer {
    std::filesystem::path dir = hrbench::BenchDir("web");
    std::unique_ptr<Server> server;
    WebServer() {
        const std::filesystem::path web = dir / "web";
        std::filesystem::create_directories(web);
        std::ofstream(web / "index.html", std::ios::binary) << Noise(2 * 1024, 1);
        std::ofstream(web / "game.3f9a1c2b.wasm", std::ios::binary) << Noise(1200 * 1024, 2);
        std::ofstream(web / "game.3f9a1c2b.wasm.gz", std::ios::binary) << Noise(400 * 1024, 3);
        Settings s;
        s.listen = "127.0.0.1:0";
        s.db_path = (dir / "bench.db").string();
        s.web_root = web.string();
        s.http_threads = 32;
        s.log = [](const std::string&) {};
        server = std::make_unique<Server>(std::move(s));
        server->Start();
    }
    ~WebServer() {
        server->Stop();
        std::filesystem::remove_all(dir);
    }
};

WebServer& Web() {
    static WebServer instance;
    return instance;
}

// Arg 0: the page; 1: the .wasm; 2: the .wasm to a client that takes gzip.
void BM_WebFile(benchmark::State& state) {
    static const char* const kRequests[] = {
        "GET / HTTP/1.1\r\nHost: b\r\n\r\n",
        "GET /game.3f9a1c2b.wasm HTTP/1.1\r\nHost: b\r\n\r\n",
        "GET /game.3f9a1c2b.wasm HTTP/1.1\r\nHost: b\r\nAccept-Encoding: gzip, br\r\n\r\n",
    };
    const std::string request = kRequests[state.range(0)];
    hrbench::KeepAliveConnection client("127.0.0.1", Web().server->Port());
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto r = client.Send(request);
        if (r.status != 200) {
            state.SkipWithError("a file was not served");
            break;
        }
        bytes += r.body.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WebFile)->DenseRange(0, 2)->Threads(1)->Threads(16)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
