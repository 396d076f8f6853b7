// The browser build's files served at "/" by a real server over HTTP, from a web root of the
// test's own: what a browser is told about each file (type, encoding, caching, policy), what a
// hostile path gets (never a byte from outside the root or a hidden file), and the API's paths
// answered by the API whatever files the root holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "config.hpp"
#include "raw_connection.hpp"
#include "support.hpp"
#include "web/web_root.hpp"

namespace hrtest {
namespace {

namespace fs = std::filesystem;

const std::string kWasm = std::string("\0asm\x01\0\0\0plain", 13);
const std::string kPage = "<!doctype html><title>Hoserush</title><script src=game.3f9a1c2b.js>";

std::string Lower(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

void Write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

class WebRootTest : public ::testing::Test {
protected:
    // The root and, beside it, a folder a path must never reach.
    TempDir dir;
    const fs::path root = dir.path() / "web";
    const fs::path outside = dir.path() / "outside";
    TestServer srv{[this](Settings& s) {
        BuildWeb();
        s.web_root = root.string();
    }};
    Client& c = srv.client();

    void BuildWeb() {
        Write(root / "index.html", kPage);
        Write(root / "game.3f9a1c2b.js", "console.log('js')");
        Write(root / "game.3f9a1c2b.wasm", kWasm);
        Write(root / "game.3f9a1c2b.wasm.gz", "gzip-bytes");
        Write(root / "game.3f9a1c2b.wasm.br", "brotli-bytes");
        Write(root / "assets.0d1e2f3a4b5c6d7e.data", "packed");
        Write(root / "style.css", "body{}");
        Write(root / "icon.png", "png");
        Write(root / "fonts/ui.woff2", "font");
        Write(root / "site.webmanifest", "{}");
        Write(root / "notes.unknown", "?");
        Write(root / "sub/page.html", "<p>sub");
        Write(root / ".env", "secret-in-a-hidden-file");
        Write(root / "sub/.git/config", "secret-in-a-hidden-folder");
        Write(outside / "secret.txt", "secret-outside-the-root");
        fs::create_symlink("game.3f9a1c2b.js", root / "alias.js");
        fs::create_symlink("../outside/secret.txt", root / "link-out");
        fs::create_symlink(outside, root / "folder-out");
        fs::create_symlink(root / "index.html", root / "absolute-link");
        // A FIFO opened for reading would wait for a writer, holding the serving thread.
        ::mkfifo((root / "pipe").c_str(), 0644);
        // Files where the API's paths are: the API answers them all the same.
        for (const char* path : {"health", "ready", "metrics", "v1/account", "v1/nothing",
                                 "dev/wallet/login", "api/ip", "rtdb/x.json", "login/x"})
            Write(root / path, "a file in the API's place");
    }

    Reply Fetch(const std::string& path, const Headers& headers = {}) {
        return c.Send("GET", path, "", "", "", headers);
    }
};

TEST_F(WebRootTest, EachFileHasItsContentTypeAndIsNeverSniffed) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/", "text/html; charset=utf-8"},
        {"/index.html", "text/html; charset=utf-8"},
        {"/game.3f9a1c2b.js", "text/javascript; charset=utf-8"},
        {"/game.3f9a1c2b.wasm", "application/wasm"},
        {"/assets.0d1e2f3a4b5c6d7e.data", "application/octet-stream"},
        {"/style.css", "text/css; charset=utf-8"},
        {"/icon.png", "image/png"},
        {"/fonts/ui.woff2", "font/woff2"},
        {"/site.webmanifest", "application/manifest+json"},
        {"/notes.unknown", "application/octet-stream"},
        {"/sub/page.html", "text/html; charset=utf-8"},
        {"/alias.js", "text/javascript; charset=utf-8"},  // a symlink that stays inside
    };
    for (const auto& k : cases) {
        Reply r = Fetch(k.path);
        EXPECT_EQ(r.status, 200) << k.path;
        EXPECT_EQ(r.Header("Content-Type"), k.type) << k.path;
        EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff") << k.path;
        EXPECT_EQ(r.Header("Content-Encoding"), "") << k.path;
    }
    EXPECT_EQ(Fetch("/").body, kPage);
    EXPECT_EQ(Fetch("/game.3f9a1c2b.wasm").body, kWasm) << "binary, NUL bytes and all";
    // A file of a few megabytes, as the packed assets are, comes whole through the core's writes.
    std::string packed(5 << 20, '\0');
    for (std::size_t i = 0; i < packed.size(); ++i)
        packed[i] = static_cast<char>(i * 2654435761u >> 13);
    Write(root / "assets.0d1e2f3a4b5c6d7e.data", packed);
    Reply big = Fetch("/assets.0d1e2f3a4b5c6d7e.data");
    EXPECT_EQ(big.body.size(), packed.size());
    EXPECT_TRUE(big.body == packed) << "the 5 MB file came altered";
}

TEST_F(WebRootTest, AnEncodedCopyGoesToAClientThatTakesIt) {
    const struct {
        const char* accept;  // nullptr: no Accept-Encoding at all
        const char* body;
        const char* encoding;
    } cases[] = {
        {nullptr, "", ""},
        {"identity", "", ""},
        {"gzip", "gzip-bytes", "gzip"},
        {"x-gzip", "gzip-bytes", "gzip"},
        {"br", "brotli-bytes", "br"},
        {"gzip, deflate, br", "brotli-bytes", "br"},
        {"GZIP;q=0.9, BR;q=0.8", "gzip-bytes", "gzip"},
        {"br;q=0, gzip", "gzip-bytes", "gzip"},
        {"gzip;q=0", "", ""},
        {"*", "brotli-bytes", "br"},
        {"*;q=0.1, br;q=0", "gzip-bytes", "gzip"},
        {"deflate", "", ""},
        {"gzip;q=nonsense", "", ""},
    };
    std::set<std::string> tags;
    for (const auto& k : cases) {
        const std::string what = k.accept ? k.accept : "(none)";
        Headers h;
        if (k.accept) h.emplace("Accept-Encoding", k.accept);
        Reply r = Fetch("/game.3f9a1c2b.wasm", h);
        ASSERT_EQ(r.status, 200) << what;
        EXPECT_EQ(r.body, *k.body ? std::string(k.body) : kWasm) << what;
        EXPECT_EQ(r.Header("Content-Encoding"), k.encoding) << what;
        EXPECT_EQ(r.Header("Content-Type"), "application/wasm") << what;
        EXPECT_EQ(r.Header("Vary"), "Accept-Encoding") << what;
        tags.insert(r.Header("ETag") + "/" + k.encoding);
    }
    EXPECT_EQ(tags.size(), 3u) << "one ETag per variant, each its own";

    // Only a gzip copy beside it: a client asking for br first gets that one.
    Write(root / "style.css.gz", "css-gzip");
    Reply css = Fetch("/style.css", {{"Accept-Encoding", "br, gzip"}});
    EXPECT_EQ(css.body, "css-gzip");
    EXPECT_EQ(css.Header("Content-Encoding"), "gzip");
    EXPECT_EQ(css.Header("Vary"), "Accept-Encoding");
    // No copy beside it: nothing varies.
    Reply page = Fetch("/", {{"Accept-Encoding", "gzip, br"}});
    EXPECT_EQ(page.body, kPage);
    EXPECT_EQ(page.Header("Vary"), "");
}

TEST_F(WebRootTest, HashedNamesAreKeptForGoodAndThePageIsAskedAboutEachTime) {
    const struct {
        const char* path;
        const char* cache;
    } cases[] = {
        {"/", "no-cache"},
        {"/index.html", "no-cache"},
        {"/style.css", "no-cache"},
        {"/site.webmanifest", "no-cache"},
        {"/game.3f9a1c2b.js", "public, max-age=31536000, immutable"},
        {"/game.3f9a1c2b.wasm", "public, max-age=31536000, immutable"},
        {"/assets.0d1e2f3a4b5c6d7e.data", "public, max-age=31536000, immutable"},
    };
    for (const auto& k : cases) EXPECT_EQ(Fetch(k.path).Header("Cache-Control"), k.cache) << k.path;
    Reply gz = Fetch("/game.3f9a1c2b.wasm", {{"Accept-Encoding", "gzip"}});
    EXPECT_EQ(gz.Header("Cache-Control"), "public, max-age=31536000, immutable");

    // The page's policy: this origin alone, WebAssembly compiled, no worker (so no service
    // worker), no plug-in, not framed by another site.
    const std::string policy = Fetch("/").Header("Content-Security-Policy");
    for (const char* directive :
         {"default-src 'self'", "script-src 'self' 'wasm-unsafe-eval'", "worker-src 'none'",
          "object-src 'none'", "base-uri 'none'", "frame-ancestors 'self'"})
        EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
    EXPECT_EQ(policy.find('*'), std::string::npos) << policy;
    EXPECT_EQ(Fetch("/").Header("Service-Worker-Allowed"), "");
}

TEST(WebRootNames, AHashedNameHasAStemAHexPartAndAnExtension) {
    const struct {
        const char* name;
        bool hashed;
    } cases[] = {
        {"game.3f9a1c2b.wasm", true},
        {"game.3f9a1c2b.wasm.gz", true},
        {"assets.0d1e2f3a4b5c6d7e.data", true},
        {"game.worker.3f9a1c2b.js", true},
        {"index.html", false},
        {"app.min.js", false},
        {"3f9a1c2b.js", false},          // no stem
        {"game.3f9a1c2b", false},        // no extension
        {"game.3F9A1C2B.wasm", false},   // upper case is not the build's hash
        {"game.3f9a1c2.wasm", false},    // 7 digits
        {"game.deadbeefg.wasm", false},  // not hex
        {"game..wasm", false},
    };
    for (const auto& k : cases)
        EXPECT_EQ(hoserush::server::IsHashedName(k.name), k.hashed) << k.name;
}

TEST_F(WebRootTest, ThePageIsRevalidatedAndARebuildIsServedAtOnce) {
    Reply first = Fetch("/");
    const std::string etag = first.Header("ETag");
    ASSERT_FALSE(etag.empty());
    for (const std::string& asked : {etag, "W/" + etag, "\"other\", " + etag, std::string("*")}) {
        Reply again = Fetch("/", {{"If-None-Match", asked}});
        EXPECT_EQ(again.status, 304) << asked;
        EXPECT_EQ(again.body, "") << asked;
        EXPECT_EQ(again.Header("ETag"), etag) << asked;
        EXPECT_EQ(again.Header("Cache-Control"), "no-cache") << asked;
    }
    EXPECT_EQ(Fetch("/", {{"If-None-Match", "\"other\""}}).status, 200);
    // An encoded copy's tag is not the plain file's: a cache holding one never gets a 304 for
    // the other.
    const std::string plain = Fetch("/game.3f9a1c2b.wasm").Header("ETag");
    EXPECT_EQ(Fetch("/game.3f9a1c2b.wasm", {{"Accept-Encoding", "gzip"}, {"If-None-Match", plain}})
                  .status,
              200);

    // The build writes a new page under the running server.
    const std::string rebuilt = "<!doctype html><title>Hoserush 2</title>";
    Write(root / "index.html", rebuilt);
    fs::last_write_time(root / "index.html",
                        fs::last_write_time(root / "index.html") + std::chrono::seconds(2));
    Reply fresh = Fetch("/", {{"If-None-Match", etag}});
    EXPECT_EQ(fresh.status, 200);
    EXPECT_EQ(fresh.body, rebuilt);
    EXPECT_NE(fresh.Header("ETag"), etag);
    // A file the rebuild added is there at once, one it removed is gone.
    Write(root / "game.4a5b6c7d.wasm", "new wasm");
    fs::remove(root / "game.3f9a1c2b.js");
    EXPECT_EQ(Fetch("/game.4a5b6c7d.wasm").body, "new wasm");
    EXPECT_EQ(Fetch("/game.3f9a1c2b.js").status, 404);
}

TEST_F(WebRootTest, NoPathReachesOutsideTheRootOrAHiddenFile) {
    // Sent as written (a client library would tidy the dots away first).
    const struct {
        const char* target;
        int status;
    } cases[] = {
        {"/../outside/secret.txt", 404},
        {"/sub/../../outside/secret.txt", 404},
        {"/sub/../index.html", 404},  // no ".." at all, even one that stays inside
        {"/./index.html", 404},
        {"/%2e%2e/outside/secret.txt", 404},
        {"/%2E%2E%2Foutside%2Fsecret.txt", 404},
        {"/..%2foutside%2fsecret.txt", 404},
        {"/sub%2fpage.html", 404},  // an escaped "/" is part of a name, never a folder
        {"/%252e%252e/outside/secret.txt", 404},  // decoded once: a name "%2e%2e"
        {"/link-out", 404},
        {"/folder-out/secret.txt", 404},
        {"/absolute-link", 404},
        {"/.env", 404},
        {"/%2eenv", 404},
        {"/sub/.git/config", 404},
        {"/index.html%00.png", 404},
        {"/%00", 404},
        {"/pipe", 404},
        {"/sub", 404},  // a folder
        {"/sub/", 404},
        {"//index.html", 404},
        {"/index.html/", 404},
        {"/missing.js", 404},
        {"/%zz", 400},
        {"/index.html%", 400},
    };
    for (const auto& k : cases) {
        RawConnection conn(srv.port());
        ASSERT_TRUE(conn.Send(hrtest::Get(k.target)));
        auto answer = conn.Read();
        ASSERT_TRUE(answer) << k.target;
        EXPECT_EQ(answer->status, k.status) << k.target << ": " << answer->body;
        EXPECT_EQ(answer->body.find("secret-"), std::string::npos) << k.target;
    }
    // What is refused is the path, not the server: a plain file still comes.
    RawConnection conn(srv.port());
    ASSERT_TRUE(conn.Send(hrtest::Get("/sub/page.html")));
    auto page = conn.Read();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "<p>sub");
}

TEST_F(WebRootTest, HeadSaysWhatGetWouldSendWithoutTheBody) {
    for (const char* path : {"/", "/game.3f9a1c2b.wasm"}) {
        RawConnection conn(srv.port());
        ASSERT_TRUE(conn.Send(std::string("HEAD ") + path +
                              " HTTP/1.1\r\nHost: t\r\nAccept-Encoding: br\r\n\r\n"));
        auto head = conn.Read(/*no_body=*/true);
        ASSERT_TRUE(head) << path;
        Reply get = Fetch(path, {{"Accept-Encoding", "br"}});
        EXPECT_EQ(head->status, 200) << path;
        EXPECT_EQ(head->body, "") << path;
        EXPECT_EQ(head->headers["content-length"], std::to_string(get.body.size())) << path;
        for (const char* name : {"Content-Type", "ETag", "Cache-Control", "Content-Encoding"})
            EXPECT_EQ(head->headers[Lower(name)], get.Header(name)) << path << " " << name;
        // The connection carries on after it: no body was left on it.
        ASSERT_TRUE(conn.Send(hrtest::Get("/health")));
        auto next = conn.Read();
        ASSERT_TRUE(next) << path;
        EXPECT_EQ(next->body, "ok") << path;
    }
}

TEST_F(WebRootTest, OnlyGetAndHeadAreTaken) {
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"})
        for (const char* path : {"/", "/game.3f9a1c2b.wasm", "/missing.js"}) {
            Reply r = c.Send(method, path, "{}");
            EXPECT_EQ(r.status, 405) << method << " " << path;
            EXPECT_EQ(r.Header("Allow"), "GET, HEAD") << method << " " << path;
        }
}

TEST_F(WebRootTest, TheApisPathsAreNeverShadowedByFiles) {
    EXPECT_EQ(Fetch("/health").body, "ok");
    EXPECT_EQ(Fetch("/ready").body, "ready");
    const struct {
        const char* path;
        int status;
    } cases[] = {
        {"/metrics", 404},          {"/v1/account", 401},  {"/v1/nothing", 404}, {"/v1", 404},
        {"/dev/wallet/login", 400}, {"/dev/nothing", 404}, {"/api/ip", 200},     {"/login/x", 404},
        {"/health/x", 404},         {"/rtdb/x.json", 401},
    };
    for (const auto& k : cases) {
        Reply r = Fetch(k.path);
        EXPECT_EQ(r.status, k.status) << k.path;
        EXPECT_EQ(r.body.find("a file in the API's place"), std::string::npos) << k.path;
        EXPECT_EQ(r.Header("Content-Security-Policy"), "") << k.path << " is the API's";
    }
    // The API's calls go on beside the files.
    Player p = c.Login("device-web");
    EXPECT_EQ(c.Balance(p, "BTC"), 0);
}

TEST(WebRootSetting, NoRootServesNoFilesAndAMissingOneStopsTheStart) {
    TempDir dir;
    Write(dir.path() / "index.html", kPage);
    {
        TestServer embedded;  // the game's embedded backend sets no web root
        EXPECT_EQ(embedded.server().EffectiveSettings().web_root, "");
        for (const char* path : {"/", "/index.html"})
            EXPECT_EQ(embedded.client().Send("GET", path).status, 404) << path;
    }
    EXPECT_THROW(TestServer([&](Settings& s) { s.web_root = (dir.path() / "nowhere").string(); }),
                 std::runtime_error);
    EXPECT_THROW(
        TestServer([&](Settings& s) { s.web_root = (dir.path() / "index.html").string(); }),
        std::runtime_error);

    auto parsed = hoserush::server::ParseCommandLine(
        {"hoserush-server", "--db", "x.db", "--web-root", dir.path().string()});
    ASSERT_FALSE(parsed.exit_code.has_value()) << parsed.output;
    EXPECT_EQ(parsed.settings.web_root, dir.path().string());
}

}  // namespace
}  // namespace hrtest
