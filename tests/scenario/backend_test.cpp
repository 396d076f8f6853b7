// The backend the game starts for itself: a real server on a loopback port, its store in the
// player's data folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/backend.hpp"
#include "support/http_test_client.hpp"

using namespace hr;
using json = nlohmann::json;

namespace {

// Starts backends inside the test process and checks that a player's identity survives a restart,
// and which addresses are accepted for a separate server. Login asks for the account to be
// created, so a device's first call makes the player and a later one should find it again. It
// returns the player id, or an empty string when there is no response or the status is not 200.
std::string Login(const std::string& url, const std::string& device) {
    hrtest::HttpTestClient client(url);
    json body = {{"custom_id", device}, {"create_account", true}};
    auto res = client.Post("/v1/login/custom-id", body.dump(), "application/json");
    if (!res || res->status != 200) return {};
    return json::parse(res->body)["player_id"].get<std::string>();
}

TEST(EmbeddedBackendTest, AnswersOnLoopbackAndKeepsPlayersAcrossStarts) {
    auto dir =
        std::filesystem::temp_directory_path() / ("hr_backend_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::string first;
    {
        // The first backend is gone at the end of this block, so the second one can know the
        // player only from what was kept in the folder.
        Backend b;
        std::string error;
        ASSERT_TRUE(b.StartEmbedded(dir, error)) << error;
        EXPECT_TRUE(b.embedded());
        // Searching backwards from position 0 can match only at the very start, which makes this a
        // prefix test; the port is left open.
        EXPECT_EQ(b.url().rfind("http://127.0.0.1:", 0), 0u) << b.url();
        first = Login(b.url(), "device-1");
        ASSERT_FALSE(first.empty());
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "backend.sqlite"));
    Backend again;
    std::string error;
    ASSERT_TRUE(again.StartEmbedded(dir, error)) << error;
    // This login also allows creating an account, so success alone would prove nothing about the
    // store; the ids have to match.
    EXPECT_EQ(Login(again.url(), "device-1"), first)
        << "the same device is the same player after a restart";
    std::filesystem::remove_all(dir);
}

TEST(EmbeddedBackendTest, ASeparateServerMustBeAnHttpAddress) {
    struct Case {
        const char* url;
        bool ok;
    };
    for (Case c : {Case{"http://127.0.0.1:8080", true}, Case{"https://backend.example:443/", true},
                   Case{"ftp://127.0.0.1", false}, Case{"http://host/path?x=1", false},
                   Case{"", false}, Case{"http://127.0.0.1:8080; rm -rf /", false}}) {
        Backend b;
        std::string error;
        EXPECT_EQ(b.UseRemote(c.url, error), c.ok) << c.url;
        // A refusal must come with a reason, and an accepted address must leave the text empty.
        EXPECT_EQ(error.empty(), c.ok) << c.url;
        EXPECT_FALSE(b.embedded());
    }
}

}  // namespace
