#pragma once
// A real server on a loopback port with a hand-moved clock and a fresh database, and the
// client steps the game makes (login, function calls, ZEBEDEE link, wallet connect).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "hoserush/server/server.hpp"
#include "support/http_test_client.hpp"
#include "test_store.hpp"

namespace hrtest {

using Json = nlohmann::json;
using hoserush::server::ManualClock;
using hoserush::server::Server;
using hoserush::server::Settings;
using TimePoint = std::chrono::system_clock::time_point;

// The operator's key of the tests and its hash, as `admin-key-sha256` holds it.
inline constexpr const char* kAdminKey = "operator-key-for-tests";
inline constexpr const char* kAdminKeySha256 =
    "DE413284FEE222FF4399CB0DD21E4D2C74AE894FCFC7B69D3C7D32C760646F2F";

// "2025-03-05T10:00:00Z" (seconds only, UTC).
TimePoint At(const std::string& iso);

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

struct Reply {
    int status = 0;     // 0: no answer (connection failed)
    std::string error;  // why there is no answer
    std::string body;
    Json json;  // parsed body, or null when it is not JSON
    std::string Header(const std::string& name) const;
    Headers headers;
};
// The answer as a reply, or why there is none.
Reply ReplyOf(const HttpResult& r);

struct Player {
    std::string custom_id;
    std::string id;
    std::string ticket;
};

// One HTTP client per call site; safe to use from many threads at once.
class Client {
public:
    explicit Client(int port);
    Reply Send(const std::string& method, const std::string& path, const std::string& body = "",
               const std::string& ticket = "", const std::string& content_type = "application/json",
               const Headers& extra = {});
    Player Login(const std::string& custom_id, bool create = true);
    // The function's result; fails the test unless the call itself is answered 200.
    Json Call(const Player& p, const std::string& name, const Json& args = nullptr,
              bool record_event = false);
    Reply CallRaw(const Player& p, const std::string& name, const std::string& body);
    // A function the game reads only as success or failure: true when it succeeded, false when
    // it was refused (409 "refused" with the reason); any other answer fails the test.
    bool Succeeds(const Player& p, const std::string& name, const Json& args = nullptr);
    std::int64_t Balance(const Player& p, const std::string& symbol);

private:
    HttpTestClient http_;  // one kept connection, one call at a time
};

// The server's log lines, kept for a test to search; the server logs from several threads.
// It outlives the server that logs to it.
class LogLines {
public:
    std::function<void(const std::string&)> Sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    // The first line that holds `text`, or "" when none does.
    std::string FirstWith(const std::string& text) {
        std::lock_guard lock(mutex_);
        for (const std::string& l : lines_)
            if (l.find(text) != std::string::npos) return l;
        return "";
    }
    std::vector<std::string> All() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class TestServer {
public:
    explicit TestServer(std::function<void(Settings&)> tweak = {},
                        TimePoint start = At("2025-03-05T10:00:00Z"));
    ~TestServer();

    // A new server on the same database and clock (the old one stops first), as after a
    // restart; `tweak` sets its settings afresh.
    void Restart(std::function<void(Settings&)> tweak = {});
    void Shutdown();

    Server& server() { return *server_; }
    ManualClock& clock() { return *clock_; }
    Client& client() { return *client_; }
    // The database's file path or, on PostgreSQL, its connection string.
    const std::string& db_path() const { return database_.address(); }
    int port() const { return server_->Port(); }

    // Runs the development ZEBEDEE login and "getUserData"; returns the function's result, or
    // the error answer when the link was refused.
    Json LinkZebedee(const Player& p, const std::string& gamertag);
    // Connects a wallet through the development wallet's login page; returns the wallet token.
    std::string ConnectWallet(const std::string& email);

    // Waits (a few seconds at most) until the outbox has no payout left that is due now;
    // false when some are still pending.
    bool SettlePayouts();

    // Read straight from the database, past the server's own code.
    std::int64_t Scalar(const std::string& sql);
    std::int64_t LedgerSum(const std::string& player, const std::string& currency);
    std::int64_t StoredBalance(const std::string& player, const std::string& currency);

private:
    TempDir dir_;
    TestDatabase database_;
    std::shared_ptr<ManualClock> clock_;
    std::unique_ptr<Server> server_;
    std::unique_ptr<Client> client_;
};

// The real executable, started and killed like a crashing process.
class ServerProcess {
public:
    // `db`: a SQLite file or a PostgreSQL connection string; `env`: NAME=VALUE entries added to
    // this process's environment for it; `listen` with port 0 picks a free port, a fixed one is
    // an instance started again where a balancer expects it.
    ServerProcess(const std::string& exe, const std::string& db, std::vector<std::string> extra,
                  std::vector<std::string> env = {}, const std::string& listen = "127.0.0.1:0");
    ~ServerProcess();
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    void Kill();      // SIGKILL
    int Terminate();  // SIGTERM; the exit status

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// One value read straight from a database (a SQLite file or a PostgreSQL connection string), past
// the server's own code.
std::string DbText(const std::string& db_path, const std::string& sql);
std::int64_t DbScalar(const std::string& db_path, const std::string& sql);
// Statements run straight on a database, as an older server would have left it.
void DbExec(const std::string& db_path, const std::string& sql);

// Payouts: a settings rule that credits test sats, a player holding `sats` of them, and the
// player's payouts as GET /v1/payouts lists them.
void Rich(Settings& s);
Player RichPlayer(TestServer& srv, const std::string& device, int sats);
Json PayoutsOf(TestServer& srv, const Player& p);
// The week's enrolment, its fee of 10 tokens earned first through "Add Zelnar" (one a call, as
// its rule allows); fails the test when a call is refused.
void Enrol(Client& c, const Player& p);
// Polls until `done` holds or `seconds` pass; the test's give-up time, never a speed check.
bool Eventually(const std::function<bool()>& done, double seconds = 10);

// A fresh PKCE pair (verifier, S256 challenge).
std::pair<std::string, std::string> PkcePair();
std::string QueryValue(const std::string& url, const std::string& key);
std::string UrlDecode(const std::string& text);

}  // namespace hrtest
