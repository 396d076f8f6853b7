// A run's upload may carry a body far larger than any other call's; the serving core takes it only
// after the head has passed: a ticket, and a run that exists and is the ticket's player's. A head
// that fails is answered before any of its body is read, and 100 Continue invites only a body
// that may come.
#include <gtest/gtest.h>

#include <chrono>
#include <pqxx/pqxx>
#include <string>
#include <thread>

#include "raw_connection.hpp"
#include "support.hpp"

namespace hrtest {
namespace {

using namespace std::chrono_literals;

// Within the upload's limit (the recipe's 1 MiB and room for the score), over any other call's.
constexpr std::size_t kUploadBytes = 900 * 1000;

std::string UploadHead(const std::string& method, const std::string& path,
                       const std::string& ticket, std::size_t length, bool expect_continue) {
    std::string head = method + " " + path + " HTTP/1.1\r\nHost: t\r\n";
    if (!ticket.empty()) head += "Authorization: Bearer " + ticket + "\r\n";
    head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n";
    if (expect_continue) head += "Expect: 100-continue\r\n";
    return head + "\r\n";
}

// A body of exactly `size` bytes that the upload takes: a small recipe, padded.
std::string UploadBody(std::size_t size) {
    std::string body = R"({"score": 50, "recipe": {"build": "test-build", "frames": 7200, )"
                       R"("events": [[0, "down", 100, 200]]}, "pad": ")";
    body += std::string(size - body.size() - 2, 'x');
    return body + "\"}";
}

class UploadHeadTest : public ::testing::Test {
protected:
    TestServer srv{[](Settings& s) { s.limits.calls_per_player.burst = 10'000; }};
    Client& c = srv.client();
    Player owner = c.Login("upload-owner");
    Player other = c.Login("upload-other");
    std::string run = c.Send("POST", "/v1/tournament-runs", "", owner.ticket).json["run_id"];
};

TEST_F(UploadHeadTest, AHeadThatFailsIsAnsweredBeforeAnyOfItsBodyIsSent) {
    struct Case {
        const char* what;
        std::string method, path, ticket;
        std::size_t length;
        int status;
        const char* error;
    };
    const std::string own = "/v1/tournament-runs/" + run + "/upload";
    const Case cases[] = {
        {"no ticket", "POST", own, "", kUploadBytes, 401, "unauthorized"},
        {"an unknown ticket", "POST", own, "not-a-ticket", kUploadBytes, 401, "unauthorized"},
        {"another player's run", "POST", own, other.ticket, kUploadBytes, 404, "unknown_run"},
        {"no such run", "POST", "/v1/tournament-runs/00000000000000000000000000000000/upload",
         owner.ticket, kUploadBytes, 404, "unknown_run"},
        {"a run id of several segments", "POST", "/v1/tournament-runs/a/" + run + "/upload",
         owner.ticket, kUploadBytes, 404, "not_found"},
        {"the wrong method", "PUT", own, owner.ticket, kUploadBytes, 405, "method_not_allowed"},
        // Past every limit, or on a path with the ordinary one: refused on the head alone.
        {"past the upload's limit", "POST", own, owner.ticket, 2 * 1024 * 1024, 413,
         "payload_too_large"},
        {"another path", "POST", own + "/more", owner.ticket, kUploadBytes, 413,
         "payload_too_large"},
        {"another call", "POST", "/v1/statistics", owner.ticket, 64 * 1024 + 1, 413,
         "payload_too_large"},
    };
    for (const Case& k : cases)
        for (bool expect_continue : {false, true}) {
            SCOPED_TRACE(std::string(k.what) + (expect_continue ? ", expecting 100" : ""));
            RawConnection conn(srv.port());
            ASSERT_TRUE(
                conn.Send(UploadHead(k.method, k.path, k.ticket, k.length, expect_continue)));
            // Not a byte of the body goes out until the answer is in.
            auto r = conn.Read(false, 5s);
            ASSERT_TRUE(r) << "no answer without the body";
            EXPECT_EQ(r->status, k.status) << r->body;
            EXPECT_EQ(r->json["error"], k.error) << r->body;
            EXPECT_EQ(r->headers["connection"], "close");
            // What the client sends on regardless is thrown away as the connection closes.
            (void)conn.Send(std::string(64 * 1024, 'x'));
            EXPECT_TRUE(conn.ClosedWithin(5s));
        }
    EXPECT_EQ(c.Send("GET", "/v1/tournament-runs/" + run, "", owner.ticket).json["status"],
              "started")
        << "no upload was taken";
}

TEST_F(UploadHeadTest, TheOwnersHeadIsInvitedAndItsBodyTaken) {
    const std::string path = "/v1/tournament-runs/" + run + "/upload";
    const std::string body = UploadBody(kUploadBytes);
    RawConnection conn(srv.port());
    ASSERT_TRUE(conn.Send(UploadHead("POST", path, owner.ticket, body.size(), true)));
    auto go_on = conn.Read(false, 5s);
    ASSERT_TRUE(go_on);
    EXPECT_EQ(go_on->status, 100);
    ASSERT_TRUE(conn.Send(body));
    auto r = conn.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 202) << r->body;
    EXPECT_EQ(r->headers["connection"], "") << "the connection stays for the next call";

    // Without Expect, head and body in one go; the same upload again is answered alike.
    ASSERT_TRUE(conn.Send(UploadHead("POST", path, owner.ticket, body.size(), false) + body));
    r = conn.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 202) << r->body;
    ASSERT_TRUE(conn.Send(
        Get("/v1/tournament-runs/" + run, "Authorization: Bearer " + owner.ticket + "\r\n")));
    r = conn.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->json["status"], "queued");
}

// The verdict on a head waits for the store on a lane: a run lookup held up by a lock leaves the
// one serving thread to everyone else, and the upload goes on once the lock is gone.
TEST(UploadHead, AHeadWaitingForTheStoreHoldsNoServingThread) {
    if (!OnPostgres()) GTEST_SKIP() << "a SQLite read never waits for a lock to be let go";
    TestServer srv([](Settings& s) { s.http_threads = 1; });
    Player p = srv.client().Login("upload-held");
    const std::string run =
        srv.client().Send("POST", "/v1/tournament-runs", "", p.ticket).json["run_id"];
    // A transaction of the operator's that locks the runs out until it ends.
    pqxx::connection db(srv.db_path());
    pqxx::work lock(db);
    lock.exec("LOCK TABLE tournament_runs IN ACCESS EXCLUSIVE MODE");
    const std::string body = UploadBody(kUploadBytes);
    RawConnection upload(srv.port());
    ASSERT_TRUE(upload.Send(
        UploadHead("POST", "/v1/tournament-runs/" + run + "/upload", p.ticket, body.size(), true)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the verdict now waits
    EXPECT_FALSE(upload.Read(false, 0ms)) << "judged before the run could be read";
    Client other(srv.port());
    EXPECT_EQ(other.Send("GET", "/health").status, 200) << "served beside the waiting head";
    lock.abort();
    auto go_on = upload.Read(false, 5s);
    ASSERT_TRUE(go_on);
    EXPECT_EQ(go_on->status, 100);
    ASSERT_TRUE(upload.Send(body));
    auto r = upload.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 202) << r->body;
}

}  // namespace
}  // namespace hrtest
