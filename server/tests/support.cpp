/*
 * Starts a game server for tests, inside the test process (TestServer) or as a child process
 * (ServerProcess), and makes a game client's HTTP calls. Helpers such as LinkZebedee go through
 * Client::Send to ReplyOf, which turns the answer into a Reply with parsed JSON. TestServer keeps
 * one database and one manual clock across restarts, while its server and client are replaced
 * together. The Db functions open a connection of their own for each call, so a test can compare
 * stored rows with the HTTP answers. Most checks are EXPECTs, which record a failure and carry on,
 * so helpers still need a fallback to return.
 */
#include "support.hpp"

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sqlite3.h>
#include <pqxx/pqxx>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <stdexcept>
#include <thread>

namespace hrtest {

TimePoint At(const std::string& iso) {
    int y, mo, d, h, mi, s;
    // The result counts the numbers read, so a bare date such as "2025-03-05" stops at 3 and
    // throws.
    if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%dZ", &y, &mo, &d, &h, &mi, &s) != 6)
        throw std::invalid_argument("bad time " + iso);
    using namespace std::chrono;
    // sys_days counts in UTC, so the time zone of the test machine has no effect.
    sys_days day = year{y} / month{static_cast<unsigned>(mo)} / static_cast<unsigned>(d);
    return TimePoint(day) + hours(h) + minutes(mi) + seconds(s);
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    // The pid keeps test processes that run at once apart, and the counter keeps the directories
    // within one process apart.
    path_ =
        std::filesystem::temp_directory_path() /
        ("hoserush-server-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A process that died without running its destructors may have left a directory under a pid
    // that is now in use again.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
}

TempDir::~TempDir() {
    // The error_code overload reports a failed delete instead of throwing, because an exception
    // must not leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string Reply::Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

// A failed connection keeps status 0 and a null json, so callers can test the status without
// looking at the error first.
Reply ReplyOf(const HttpResult& r) {
    Reply reply;
    if (!r) {
        reply.error = r.error();
        return reply;
    }
    reply.status = r->status;
    reply.body = r->body;
    reply.headers = r->headers;
    // With exceptions turned off, a body that is not JSON gives a "discarded" value. It becomes
    // null below, so tests have one ordinary value to check for.
    reply.json = Json::parse(r->body, nullptr, false);
    if (reply.json.is_discarded()) reply.json = nullptr;
    return reply;
}

Client::Client(int port) : http_("127.0.0.1", port) {}

Reply Client::Send(const std::string& method, const std::string& path, const std::string& body,
                   const std::string& ticket, const std::string& content_type,
                   const Headers& extra) {
    Headers headers = extra;
    // An empty ticket sends no Authorization header at all, which is how Login and the development
    // pages are called.
    if (!ticket.empty()) headers.emplace("Authorization", "Bearer " + ticket);
    return ReplyOf(http_.Send(method, path, headers, body, content_type));
}

Player Client::Login(const std::string& custom_id, bool create) {
    Reply r = Send("POST", "/v1/login/custom-id",
                   Json{{"custom_id", custom_id}, {"create_account", create}}.dump());
    EXPECT_EQ(r.status, 200) << r.body << r.error;
    // EXPECT_EQ does not end the test, so a refused login returns a player with an empty id and
    // ticket instead of reading fields that an error body may lack.
    if (r.status != 200) return {custom_id, "", ""};
    return {custom_id, r.json["player_id"], r.json["session_ticket"]};
}

Reply Client::CallRaw(const Player& p, const std::string& name, const std::string& body) {
    return Send("POST", "/v1/functions/" + name, body, p.ticket);
}

// Wraps the arguments in the envelope that the functions endpoint takes and unwraps "result" from
// the answer. A null return can mean a failed call or a function whose result is null; the
// recorded failure tells them apart.
Json Client::Call(const Player& p, const std::string& name, const Json& args, bool record_event) {
    Reply r = CallRaw(p, name, Json{{"args", args}, {"record_event", record_event}}.dump());
    EXPECT_EQ(r.status, 200) << name << ": " << r.body;
    if (r.status != 200) return nullptr;
    EXPECT_TRUE(r.json["logs"].is_array());
    return r.json["result"];
}

bool Client::Succeeds(const Player& p, const std::string& name, const Json& args) {
    Reply r = CallRaw(p, name, Json{{"args", args}}.dump());
    if (r.status == 200) {
        EXPECT_EQ(r.json["result"]["success"], true) << name << ": " << r.body;
        return true;
    }
    // Anything but 200 has to be a proper refusal: a 500, or status 0 for a lost connection, also
    // returns false but fails the test here.
    EXPECT_EQ(r.status, 409) << name << ": " << r.body;
    EXPECT_EQ(r.json["error"], "refused") << name << ": " << r.body;
    // The type is checked first because get<std::string>() throws on a value that is not a string.
    EXPECT_TRUE(r.json["message"].is_string() && !r.json["message"].get<std::string>().empty())
        << name << ": a refusal says why: " << r.body;
    return false;
}

std::int64_t Client::Balance(const Player& p, const std::string& symbol) {
    Json result = Call(p, "GetBalance", {{"symbol", symbol}});
    // Call returns null after a failure, which gives -1 here, so a failed call is not mistaken for
    // an empty balance of 0.
    return result.is_object() ? result["data"].get<std::int64_t>() : -1;
}

// The header declares dir_ before database_, so the directory exists before the database address
// is built in it and is removed after the database object is gone.
TestServer::TestServer(std::function<void(Settings&)> tweak, TimePoint start)
    : database_(dir_.path(), "hoserush"), clock_(std::make_shared<ManualClock>(start)) {
    Restart(std::move(tweak));
}

TestServer::~TestServer() {
    Shutdown();
}

// Settings start from their defaults on each call, so a tweak given to the constructor must be
// passed again to stay in force. The clock is shared and keeps the time a test has moved it to.
// References from server() or client() dangle afterwards, and the port may differ.
void TestServer::Restart(std::function<void(Settings&)> tweak) {
    Shutdown();
    Settings settings;
    // Port 0 lets the system choose a free port, so the client can be made only after Start, when
    // Port() is known.
    settings.listen = "127.0.0.1:0";
    UseStore(settings, database_.address());
    settings.clock = clock_;
    settings.http_threads = 48;
    settings.log = [](const std::string&) {};
    // The tweak runs after the test defaults, so it can override any of them, the clock and the
    // store included.
    if (tweak) tweak(settings);
    server_ = std::make_unique<Server>(std::move(settings));
    server_->Start();
    client_ = std::make_unique<Client>(server_->Port());
}

// The client goes first, so its kept connection is dropped before the server stops. The null check
// lets a test call this itself and the destructor or Restart call it again. Until the next
// Restart, server() and client() have nothing to return.
void TestServer::Shutdown() {
    client_.reset();
    if (server_) server_->Stop();
    server_.reset();
}

// Starts the executable with its stdout on a pipe and returns once it has printed its address, so
// port() is usable as soon as the object exists.
ServerProcess::ServerProcess(const std::string& exe, const std::string& db,
                             std::vector<std::string> extra, std::vector<std::string> env,
                             const std::string& listen) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args = {exe, "--listen", listen,
                                     IsPostgresAddress(db) ? "--db-url" : "--db", db};
    args.insert(args.end(), extra.begin(), extra.end());
    // Made before the fork: the child of a threaded process may only exec.
    std::vector<char*> argv;
    // These pointers refer to the strings inside args, so args must not change from here until the
    // exec.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        // execve returns only on failure. _exit then ends the child without running the exit
        // handlers or flushing the stdio buffers copied from the test process.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // While the parent held a write end, read would not see end of file, and a child that died
    // early would cost the whole poll timeout.
    close(out[1]);
    // The first line names the bound address.
    std::string line;
    pollfd fd{out[0], POLLIN, 0};
    char ch;
    // Reads one byte at a time to stop right at the newline. The 10 seconds apply to each wait for
    // a byte, not to the whole line.
    while (line.find('\n') == std::string::npos && poll(&fd, 1, 10000) > 0 &&
           read(out[0], &ch, 1) == 1)
        line += ch;
    close(out[0]);
    auto colon = line.rfind(':');
    if (line.find("listening on") == std::string::npos || colon == std::string::npos)
        throw std::runtime_error("the server did not start: " + line);
    // The port follows the last colon, since the text before it may hold others: a line ending in
    // ":41873" gives 41873, and stoi stops at the newline.
    port_ = std::stoi(line.substr(colon + 1));
}

ServerProcess::~ServerProcess() {
    // Kill and Terminate set pid_ to -1 once the child is reaped. The guard matters because kill()
    // with -1 signals every process the user may signal.
    if (pid_ > 0) Kill();
}

void ServerProcess::Kill() {
    kill(pid_, SIGKILL);
    // Waiting reaps the zombie and makes sure the process is gone, so a test can start another on
    // the same database or port.
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

int ServerProcess::Terminate() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child ended by a signal has no exit status and gives -1, so a test can tell a clean
    // shutdown from a crash.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Base64 with the URL-safe alphabet and no padding: a last group of one byte gives two characters
// and one of two bytes gives three. The single byte 0xFF becomes v = 0xFF0000, whose top two
// groups are 63 and 48, so the result is "_w".
static std::string Base64Url(const unsigned char* data, std::size_t n) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    for (std::size_t i = 0; i < n; i += 3) {
        unsigned v = data[i] << 16;
        if (i + 1 < n) v |= data[i + 1] << 8;
        if (i + 2 < n) v |= data[i + 2];
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        if (i + 1 < n) out += a[(v >> 6) & 63];
        if (i + 2 < n) out += a[v & 63];
    }
    return out;
}

// The 32 random bytes encode to 43 characters, ten full groups of four and a last one of three.
// The challenge hashes those characters, not the raw bytes, because the verifier text is what the
// other side receives and hashes.
std::pair<std::string, std::string> PkcePair() {
    unsigned char raw[32];
    RAND_bytes(raw, sizeof raw);
    std::string verifier = Base64Url(raw, sizeof raw);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return {verifier, Base64Url(digest, sizeof digest)};
}

std::string UrlDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two characters after it is copied as it stands. "a%20b+c" becomes "a b c".
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// Returns the decoded value of the first pair with this key. An absent key and an empty value both
// give "". In "x?a=1&code=z%20y" the first pair is "a=1", the search goes on at index 4, and
// "code" gives "z y".
std::string QueryValue(const std::string& url, const std::string& key) {
    auto q = url.find('?');
    if (q == std::string::npos) return {};
    std::string query = url.substr(q + 1);
    for (std::size_t start = 0; start <= query.size();) {
        auto end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(start, end - start);
        // Including "=" in the prefix keeps "state" from matching "state2=...". Decoding comes
        // after the split, so an escaped '&' inside a value does not cut it short.
        if (pair.rfind(key + "=", 0) == 0) return UrlDecode(pair.substr(key.size() + 1));
        start = end + 1;
    }
    return {};
}

// Only the values are escaped, so field names must already be fit for a form body.
static std::string Form(std::initializer_list<std::pair<std::string, std::string>> fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        out += k + "=" + QueryEscape(v);
    }
    return out;
}

// Plays the browser and the game in turn: the login form carries the challenge, the redirect
// brings back a code, and getUserData gets that code with the matching verifier. Both steps use
// the same redirect address.
Json TestServer::LinkZebedee(const Player& p, const std::string& gamertag) {
    auto [verifier, challenge] = PkcePair();
    const std::string redirect = "hoserush://zbd/callback";
    Reply page = client_->Send("POST", "/dev/zbd/v0/oauth2/authorize",
                               Form({{"client_id", "hoserush-dev"},
                                     {"redirect_uri", redirect},
                                     {"response_type", "code"},
                                     {"code_challenge", challenge},
                                     {"code_challenge_method", "S256"},
                                     {"state", "state-1"},
                                     {"scope", "user"},
                                     {"gamertag", gamertag},
                                     {"email", gamertag + "@example.test"}}),
                               "", "application/x-www-form-urlencoded");
    EXPECT_EQ(page.status, 302) << page.body;
    std::string location = page.Header("Location");
    EXPECT_EQ(QueryValue(location, "state"), "state-1");
    Json args = {{"client_id", "hoserush-dev"},
                 {"code_verifier", verifier},
                 {"grant_type", "authorization_code"},
                 {"redirect_uri", redirect},
                 {"code", QueryValue(location, "code")}};
    // CallRaw is used instead of Call because a refused link is a valid outcome for some tests,
    // and Call would fail them on any status but 200.
    Reply r =
        client_->CallRaw(p, "getUserData", Json{{"args", args}, {"record_event", true}}.dump());
    return r.status == 200 ? r.json["result"] : r.json;
}

std::string TestServer::ConnectWallet(const std::string& email) {
    // Read from the running server, so a key set by a tweak is used here too.
    std::string key = server_->EffectiveSettings().wallet_api_key;
    Reply r = client_->Send(
        "POST",
        "/dev/wallet/login?apiKey=" + QueryEscape(key) + "&redirectUrl=app://hoserush/connect",
        "email=" + QueryEscape(email), "", "application/x-www-form-urlencoded");
    EXPECT_EQ(r.status, 302) << r.body;
    // The login page hands its outcome back as JSON inside the "result" query parameter of the
    // redirect.
    Json result = Json::parse(QueryValue(r.Header("Location"), "result"), nullptr, false);
    EXPECT_TRUE(result.is_object() && result["success"] == true) << r.Header("Location");
    if (!result.is_object() || !result["data"].is_object()) return {};
    return result["data"]["token"];
}

// Returns the first column of the first row. No row and a NULL both give "". SQLite is opened
// read-only, so a query cannot change the data under test.
std::string DbText(const std::string& db_path, const std::string& sql) {
    if (IsPostgresAddress(db_path)) {
        pqxx::connection c(db_path);
        pqxx::result r = pqxx::nontransaction(c).exec(sql);
        return r.empty() || r[0][0].is_null() ? std::string() : r[0][0].c_str();
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed as
        // well.
        sqlite3_close(db);
        throw std::runtime_error("cannot open test database");
    }
    // The server may hold a lock on the same file, so wait up to 5 seconds instead of failing at
    // once.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        // The message belongs to the connection, so it is copied before the close.
        std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(message);
    }
    std::string value;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
        value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

void DbExec(const std::string& db_path, const std::string& sql) {
    if (IsPostgresAddress(db_path)) {
        pqxx::connection c(db_path);
        pqxx::nontransaction(c).exec(sql);
        return;
    }
    sqlite3* db = nullptr;
    // Without the create flag a wrong path is an error instead of a new, empty database.
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open test database");
    }
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // Copied before sqlite3_free releases it; error stays null when the statements succeed.
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error(message);
}

std::int64_t DbScalar(const std::string& db_path, const std::string& sql) {
    std::string text = DbText(db_path, sql);
    // No row, NULL and a stored 0 all read as 0. Text that does not start with a number makes
    // stoll throw.
    return text.empty() ? 0 : std::stoll(text);
}

// The condition is tried before the time is checked, so it runs at least once, even with 0
// seconds, and once more after the last sleep. The steady clock keeps the limit independent of
// changes to the system time.
bool Eventually(const std::function<bool()>& done, double seconds) {
    auto give_up = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The due time comes from the manual clock and is fixed at the call: at 2025-03-05T10:00:00Z the
// limit is 1741168800000. A payout whose next attempt lies later is not waited for, so move the
// clock first to include it.
bool TestServer::SettlePayouts() {
    const std::string due =
        "SELECT COUNT(*) FROM payouts WHERE status = 'pending' AND "
        "next_attempt_ms <= " +
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now().time_since_epoch())
                .count());
    return Eventually([&] { return Scalar(due) == 0; });
}

std::int64_t TestServer::Scalar(const std::string& sql) {
    return DbScalar(db_path(), sql);
}

std::int64_t TestServer::LedgerSum(const std::string& player, const std::string& currency) {
    return Scalar("SELECT COALESCE(SUM(amount), 0) FROM ledger WHERE player_id = '" + player +
                  "' AND currency = '" + currency + "'");
}

// Filters by the same player and currency as LedgerSum, so a test can check that the stored
// balance equals the sum of its ledger entries.
std::int64_t TestServer::StoredBalance(const std::string& player, const std::string& currency) {
    return Scalar("SELECT COALESCE(SUM(amount), 0) FROM balances WHERE player_id = '" + player +
                  "' AND currency = '" + currency + "'");
}

// Has the signature of a TestServer tweak. The rule's name and currency must match the "type" and
// "symbol" that RichPlayer sends.
void Rich(Settings& s) {
    s.economy.balance_rules["Test Sats"] = {"BTC", 1000, 0, 0};
}

Player RichPlayer(TestServer& srv, const std::string& device, int sats) {
    Player p = srv.client().Login(device);
    Json r = srv.client().Call(p, "UpdateBalance",
                               {{"amount", sats}, {"type", "Test Sats"}, {"symbol", "BTC"}});
    EXPECT_EQ(r["success"], true) << r;
    return p;
}

// ASSERT_TRUE returns from the enclosing function, which is why this one is void. It leaves Enrol
// alone, and the calling test goes on.
void Enrol(Client& c, const Player& p) {
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(c.Succeeds(p, "UpdateBalance",
                               {{"amount", 1}, {"type", "Add Zelnar"}, {"symbol", "ZLR"}}));
    ASSERT_TRUE(c.Succeeds(p, "enrollTournament"));
}

Json PayoutsOf(TestServer& srv, const Player& p) {
    return srv.client().Send("GET", "/v1/payouts", "", p.ticket).json["payouts"];
}

}  // namespace hrtest
