// A rolling restart as docs/operations.md has it: three real instances on one store behind the
// sample deploy/nginx.conf (real nginx, only its addresses, ports and paths replaced), a steady
// load of game calls through it, and each instance in turn stopped with SIGTERM and its drain
// grace, then started again. Every answer a client gets is a 2xx, or the 409 of a daily cap.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "support.hpp"
#include "support/fake_http.hpp"
#include "support/loopback_fakes.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kInstances = 3, kClients = 4;
constexpr std::int64_t kSatsPerDay = 40;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `text` with `from` replaced by `to`; fails the test unless `from` is there exactly once, so a
// sample that changes shape is noticed here rather than tested half.
std::string ReplaceOnce(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "the sample has no " << from;
    if (at == std::string::npos) return text;
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << "the sample has " << from << " twice";
    return text.replace(at, from.size(), to);
}

// nginx in the foreground with the sample as its whole http configuration (and `http_extra`,
// what the machine's own nginx.conf adds), everything it writes in `dir`.
class Nginx {
public:
    Nginx(const fs::path& dir, const std::vector<int>& instances, int port,
          const std::string& http_extra = "")
        : dir_(dir) {
        const std::string exe = Executable();
        if (exe.empty()) {
            ADD_FAILURE() << "nginx is not installed (scripts/install-deps)";
            return;
        }
        WriteSelfSignedCertificate((dir / "cert.pem").string(), (dir / "key.pem").string());
        std::string sample = ReadFile(fs::path(HOSERUSH_DEPLOY_DIR) / "nginx.conf");
        for (int i = 0; i < kInstances; ++i)
            sample = ReplaceOnce(sample, "127.0.0.1:808" + std::to_string(i + 1),
                                 "127.0.0.1:" + std::to_string(instances[i]));
        sample =
            ReplaceOnce(sample, "listen 443 ", "listen 127.0.0.1:" + std::to_string(port) + " ");
        sample =
            ReplaceOnce(sample, "/etc/ssl/hoserush/fullchain.pem", (dir / "cert.pem").string());
        sample = ReplaceOnce(sample, "/etc/ssl/hoserush/privkey.pem", (dir / "key.pem").string());
        sample = ReplaceOnce(sample, "/var/log/nginx/hoserush.log", access_log().string());
        std::ofstream(dir / "hoserush.conf") << sample;
        const std::string d = dir.string();
        std::ofstream(dir / "nginx.conf")
            << "daemon off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
            << "error_log " << d << "/error.log notice;\n"
            << "events { worker_connections 1024; }\n"
            << "http {\n"
            << "    client_body_temp_path " << d << "/body;\n"
            << "    proxy_temp_path " << d << "/proxy;\n"
            << "    fastcgi_temp_path " << d << "/fastcgi;\n"
            << "    uwsgi_temp_path " << d << "/uwsgi;\n"
            << "    scgi_temp_path " << d << "/scgi;\n"
            << "    " << http_extra << "\n"
            << "    include " << d << "/hoserush.conf;\n"
            << "}\n";
        pid_ = ::fork();
        if (pid_ == 0) {
            const std::string conf = d + "/nginx.conf", errors = d + "/error.log";
            ::execl(exe.c_str(), exe.c_str(), "-p", d.c_str(), "-c", conf.c_str(), "-e",
                    errors.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Nginx() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGQUIT);
        ::waitpid(pid_, nullptr, 0);
    }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    fs::path access_log() const { return dir_ / "access.log"; }
    std::string errors() const { return ReadFile(dir_ / "error.log"); }

private:
    static std::string Executable() {
        for (const char* path : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"})
            if (::access(path, X_OK) == 0) return path;
        return {};
    }
    fs::path dir_;
    pid_t pid_ = -1;
};

// Answers through nginx that an instance on `port` gave with 200, as its access log has them
// (the last address of a line is the instance that answered).
int ServedBy(const Nginx& nginx, int port) {
    std::ifstream log(nginx.access_log());
    const std::string tail = " 127.0.0.1:" + std::to_string(port);
    int n = 0;
    for (std::string line; std::getline(log, line);)
        n += line.find("\" 200 ") != std::string::npos && line.size() >= tail.size() &&
             line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    return n;
}

struct Tally {
    std::mutex mutex;
    std::map<int, int> by_status;
    std::vector<std::string> unexpected;  // what came with each answer other than 2xx or a cap
    std::map<std::string, int> credited;  // player -> credits answered 200
};

// A player's steady round of calls: credits under a daily cap with and without a key, a read,
// a leaderboard, a score.
void Play(HttpTestClient& http, const Player& p, std::mt19937_64& rng, Tally& tally,
          const std::atomic<bool>& over) {
    const Headers auth{{"Authorization", "Bearer " + p.ticket}};
    const std::string credit =
        R"({"args": {"amount": 1, "type": "Rolling Sats", "symbol": "BTC"}})";
    for (unsigned round = 0; !over; ++round) {
        Headers headers = auth;
        if (round % 2 == 0) headers.emplace("Idempotency-Key", std::to_string(rng()));
        std::string what;
        HttpResult r("");
        switch (round % 5) {
            case 0:
            case 1:
                what = "credit";
                r = http.Post("/v1/functions/UpdateBalance", headers, credit, "application/json");
                break;
            case 2:
                what = "balance";
                r = http.Post("/v1/functions/GetBalance", headers, R"({"args": {"symbol": "BTC"}})",
                              "application/json");
                break;
            case 3:
                what = "board";
                r = http.Get("/v1/leaderboards/PlayerScore?count=10", auth);
                break;
            default:
                what = "score";
                r = http.Post(
                    "/v1/statistics", headers,
                    Json{{"statistics",
                          {{{"name", "PlayerScore"}, {"value", static_cast<int>(rng() % 10000)}}}}}
                        .dump(),
                    "application/json");
        }
        const int status = r ? r->status : 0;
        const bool capped =
            status == 409 && what == "credit" && r->body.find("Daily limit") != std::string::npos;
        std::lock_guard lock(tally.mutex);
        ++tally.by_status[status];
        if (status == 200 && what == "credit") ++tally.credited[p.id];
        if ((status < 200 || status > 299) && !capped && tally.unexpected.size() < 10)
            tally.unexpected.push_back(what + ": " + std::to_string(status) + " " +
                                       (r ? r->body : r.error()));
    }
}

TEST(RollingRestart, ThreeInstancesBehindTheSampleNginxAnswerEveryCall) {
    TempDir dir;
    // The players and their tickets, made in process on the store the instances will share.
    TestServer setup({}, std::chrono::system_clock::now());
    std::vector<Player> players;
    for (int i = 0; i < kClients; ++i)
        players.push_back(setup.client().Login("rolling-" + std::to_string(i)));
    setup.Shutdown();
    const std::string db = setup.db_path();

    // The sample instance's settings that the stop and the balancer rest on.
    const std::vector<std::string> flags = {
        "--drain-grace",
        "10",
        "--keep-alive-timeout",
        "65",
        "--max-connections-per-address",
        "4096",
        "--call-limit",
        "100000/s:100000",
        "--credit-rule",
        "Rolling Sats=BTC:1:" + std::to_string(kSatsPerDay) + ":0"};
    std::vector<int> ports;
    for (int i = 0; i < kInstances; ++i) ports.push_back(UnusedPort());
    auto start = [&](int i) {
        return std::make_unique<ServerProcess>(HOSERUSH_SERVER_EXE, db, flags,
                                               std::vector<std::string>{},
                                               "127.0.0.1:" + std::to_string(ports[i]));
    };
    std::vector<std::unique_ptr<ServerProcess>> instances;
    for (int i = 0; i < kInstances; ++i) instances.push_back(start(i));
    const int front = UnusedPort();
    Nginx nginx(dir.path(), ports, front);
    const std::string origin = "https://127.0.0.1:" + std::to_string(front);
    auto client = [&] {
        auto http = std::make_unique<HttpTestClient>(origin);
        http->SetCaFile((dir.path() / "cert.pem").string());
        http->SetTimeout(20s);  // the test's give-up time
        return http;
    };
    ASSERT_TRUE(Eventually([&] {
        auto r = client()->Get("/health");
        return r && r->status == 200;
    })) << "nginx does not answer: "
        << nginx.errors();

    Tally tally;
    std::atomic<bool> over{false};
    std::vector<std::thread> clients;
    for (int k = 0; k < kClients; ++k)
        clients.emplace_back([&, k] {
            auto http = client();
            std::mt19937_64 rng(static_cast<unsigned>(k) * 7919u + 1u);
            Play(*http, players[k], rng, tally, over);
        });

    // One instance at a time: SIGTERM, wait for it to stop, start it again on its port, and go
    // on once nginx sends to it again.
    std::this_thread::sleep_for(500ms);
    std::vector<double> stops;  // seconds from SIGTERM to the exit
    for (int i = 0; i < kInstances; ++i) {
        SCOPED_TRACE("instance " + std::to_string(i + 1));
        EXPECT_GT(ServedBy(nginx, ports[i]), 0) << "it had its share before the stop";
        const auto stopping = std::chrono::steady_clock::now();
        EXPECT_EQ(instances[i]->Terminate(), 0);
        const auto stopped = std::chrono::steady_clock::now() - stopping;
        EXPECT_LT(stopped, 10s) << "it waited out its grace with nothing in flight";
        stops.push_back(std::chrono::duration<double>(stopped).count());
        instances[i] = start(i);
        const int before = ServedBy(nginx, ports[i]);
        EXPECT_TRUE(Eventually([&] { return ServedBy(nginx, ports[i]) > before + 20; }, 15))
            << "nginx never came back to it";
    }
    std::this_thread::sleep_for(500ms);
    over = true;
    for (auto& t : clients) t.join();
    EXPECT_TRUE(nginx.running()) << nginx.errors();

    int answered = 0, other = 0;
    for (const auto& [status, n] : tally.by_status) {
        answered += n;
        if (status != 200 && status != 409) other += n;
    }
    EXPECT_EQ(other, 0) << "answers other than 200 and a cap's 409";
    for (const std::string& u : tally.unexpected) ADD_FAILURE() << u;
    EXPECT_GT(answered, 1000) << "the load was too light to meet a stop";
    EXPECT_GT(tally.by_status[409], 0) << "the daily cap was never reached";
    // Each credit answered 200 is in the ledger once; none that was refused is.
    for (const Player& p : players)
        EXPECT_EQ(DbScalar(db, "SELECT COUNT(*) FROM ledger WHERE player_id = '" + p.id +
                                   "' AND reason = 'Rolling Sats'"),
                  tally.credited[p.id])
            << p.id;
    std::printf("[ rolling  ] %d answers:", answered);
    for (const auto& [status, n] : tally.by_status) std::printf(" %d x%d", status, n);
    std::printf("; stops of");
    for (double s : stops) std::printf(" %.2f s", s);
    std::printf("\n");
}

// The sample's rule for sending a request again: a call with an Idempotency-Key that a second
// delivery leaves harmless goes to the next instance after one took it and failed; any other
// POST does not (its client gets the 502), a GET does.
TEST(SampleNginx, SendsAKeyedCallAgainAfterAFailureAndNoOtherPost) {
    TempDir dir;
    TestServer setup({}, std::chrono::system_clock::now());
    const Player p = setup.client().Login("resent-by-nginx");
    setup.Shutdown();
    const std::string db = setup.db_path();
    const std::vector<std::string> flags = {"--call-limit", "100000/s:100000", "--credit-rule",
                                            "Resent Sats=BTC:1:0:0"};
    // An instance that takes each request and resets the connection, as one killed on it would.
    DroppingServer dropper(std::numeric_limits<int>::max(), DroppingServer::How::Reset, "");
    // How many POSTs it took with an Idempotency-Key, and without.
    auto posts = [&dropper] {
        std::pair<int, int> n;
        for (const std::string& r : dropper.Requests())
            if (r.rfind("POST ", 0) == 0)
                ++(RawHeader(r, "Idempotency-Key").empty() ? n.second : n.first);
        return n;
    };
    std::vector<int> ports = {dropper.port(), UnusedPort(), UnusedPort()};
    ServerProcess second(HOSERUSH_SERVER_EXE, db, flags, {},
                         "127.0.0.1:" + std::to_string(ports[1])),
        third(HOSERUSH_SERVER_EXE, db, flags, {}, "127.0.0.1:" + std::to_string(ports[2]));
    const int front = UnusedPort();
    Nginx nginx(dir.path(), ports, front);
    HttpTestClient http("https://127.0.0.1:" + std::to_string(front));
    http.SetCaFile((dir.path() / "cert.pem").string());
    ASSERT_TRUE(Eventually([&] {
        auto r = http.Get("/health");
        return r && r->status == 200;
    })) << nginx.errors();

    // Keyed calls until the dropper has taken one, then calls without a key until it has taken
    // one of those; a GET now and then. (Three failures leave it out for 2 s.)
    const Headers auth{{"Authorization", "Bearer " + p.ticket}};
    const std::string credit = R"({"args": {"amount": 1, "type": "Resent Sats", "symbol": "BTC"}})";
    int sent = 0, unkeyed_failed = 0, credited = 0;
    const auto until = std::chrono::steady_clock::now() + 20s;  // the test's give-up time
    while ((posts().first == 0 || posts().second == 0) &&
           std::chrono::steady_clock::now() < until) {
        const int kind = sent % 4 == 3 ? 2 : posts().first == 0 ? 0 : 1;
        Headers headers = auth;
        if (kind == 0) headers.emplace("Idempotency-Key", "k" + std::to_string(sent));
        ++sent;
        auto r = kind == 2 ? http.Get("/v1/leaderboards/PlayerScore", auth)
                           : http.Post("/v1/functions/UpdateBalance", headers, credit,
                                       "application/json");
        ASSERT_TRUE(r) << r.error();
        if (kind == 1 && r->status == 502) {
            ++unkeyed_failed;
            continue;
        }
        ASSERT_EQ(r->status, 200) << (kind == 0 ? "a keyed call" : "a GET") << " was not sent "
                                  << "again: " << r->body;
        credited += kind != 2;
    }
    const auto [keyed, unkeyed] = posts();
    EXPECT_GE(keyed, 1) << "no keyed call met the failing instance";
    EXPECT_GE(unkeyed, 1) << "no other call met the failing instance";
    EXPECT_EQ(unkeyed_failed, unkeyed) << "a POST without a key was sent again";
    EXPECT_EQ(DbScalar(db, "SELECT COUNT(*) FROM ledger WHERE player_id = '" + p.id + "'"),
              credited);
    // The location that sends again is reached only from the calls it is for.
    auto direct = http.Post("/keyed/v1/functions/GetBalance", auth, "{}", "application/json");
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->status, 404);
}

TEST(SampleNginx, PassesTheBrowserBuildOnAsTheInstancesServeIt) {
    TempDir dir;
    const fs::path web = dir.path() / "web";
    fs::create_directories(web);
    const std::string page = "<!doctype html><title>Hoserush</title>";
    std::ofstream(web / "index.html") << page;
    std::ofstream(web / "game.3f9a1c2b.wasm") << "wasm";
    std::ofstream(web / "game.3f9a1c2b.wasm.br") << "brotli";
    std::ofstream(web / "game.3f9a1c2b.wasm.gz") << "gzip";
    TestServer setup({}, std::chrono::system_clock::now());
    setup.Shutdown();
    std::vector<std::unique_ptr<ServerProcess>> instances;
    std::vector<int> ports;
    for (int i = 0; i < kInstances; ++i) {
        ports.push_back(UnusedPort());
        instances.push_back(std::make_unique<ServerProcess>(
            HOSERUSH_SERVER_EXE, setup.db_path(), std::vector<std::string>{"--web-root", web},
            std::vector<std::string>{}, "127.0.0.1:" + std::to_string(ports.back())));
    }
    const int front = UnusedPort();
    // Debian's /etc/nginx/nginx.conf turns gzip on for text/html.
    Nginx nginx(dir.path(), ports, front, "gzip on;");
    HttpTestClient http("https://127.0.0.1:" + std::to_string(front));
    http.SetCaFile((dir.path() / "cert.pem").string());
    ASSERT_TRUE(Eventually([&] {
        auto r = http.Get("/health");
        return r && r->status == 200;
    })) << nginx.errors();

    for (const auto& [accept, body] : std::vector<std::pair<std::string, std::string>>{
             {"br, gzip", "brotli"}, {"gzip", "gzip"}, {"", "wasm"}}) {
        auto r = http.Get("/game.3f9a1c2b.wasm", {{"Accept-Encoding", accept}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->status, 200) << accept;
        EXPECT_EQ(r->body, body) << accept;
        EXPECT_EQ(r->Header("Content-Type"), "application/wasm") << accept;
        EXPECT_EQ(r->Header("Vary"), "Accept-Encoding") << accept;
        EXPECT_EQ(r->Header("Cache-Control"), "public, max-age=31536000, immutable") << accept;
    }
    // The page as a phone asks for it: nginx may compress it, and its ETag still makes the
    // next visit a 304.
    auto first = http.Get("/", {{"Accept-Encoding", "gzip"}});
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->Header("Cache-Control"), "no-cache");
    EXPECT_NE(first->Header("Content-Security-Policy").find("'wasm-unsafe-eval'"),
              std::string::npos);
    EXPECT_EQ(first->Header("X-Content-Type-Options"), "nosniff");
    const std::string etag = first->Header("ETag");
    ASSERT_FALSE(etag.empty());
    auto again = http.Get("/", {{"Accept-Encoding", "gzip"}, {"If-None-Match", etag}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->status, 304);
    auto plain = http.Get("/");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(plain->body, page);
}

}  // namespace
}  // namespace hrtest
