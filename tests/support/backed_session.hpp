#pragma once
// A game session with its own backend, as the program starts one: the embedded server with its
// store in the data folder, reached in process (a headless run) or over loopback HTTP (a window).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/backend.hpp"
#include "app/session.hpp"
#include "platform/device_id.hpp"
#include "support/http_test_client.hpp"

namespace hr::test {

struct BackedSession {
    Backend backend;
    std::unique_ptr<Session> session;

    explicit BackedSession(const SessionOptions& options,
                           BackendRoute route = BackendRoute::InProcess) {
        std::string error;
        EXPECT_TRUE(backend.StartEmbedded(options.dataDir, error)) << error;
        session = std::make_unique<Session>(options);
        backend.Connect(session->engine(), {.route = route});
    }
    ~BackedSession() { session.reset(); }  // the game goes before its backend
    Session& operator*() { return *session; }
    Session* operator->() { return session.get(); }
};

// Calls the folder's embedded backend as its device's player, past the game: `call` gets a
// client and the player's bearer header.
template <class Call>
inline void AsFolderPlayer(const std::filesystem::path& dataDir, Call call) {
    Backend backend;
    std::string error;
    ASSERT_TRUE(backend.StartEmbedded(dataDir, error)) << error;
    hrtest::HttpTestClient client(backend.url());
    nlohmann::json login = {{"custom_id", LoadOrCreateDeviceId(dataDir)}, {"create_account", true}};
    auto in = client.Post("/v1/login/custom-id", login.dump(), "application/json");
    ASSERT_TRUE(in && in->status == 200);
    hrtest::Headers bearer{
        {"Authorization",
         "Bearer " + nlohmann::json::parse(in->body)["session_ticket"].get<std::string>()}};
    call(client, bearer);
}

// Makes the folder's device a player the backend knows by `name`, as after an earlier run, so
// that the next start opens no name form over the game.
inline void MakeKnownPlayer(const std::filesystem::path& dataDir, const std::string& name) {
    AsFolderPlayer(dataDir, [&](hrtest::HttpTestClient& client, const hrtest::Headers& bearer) {
        auto named = client.Put("/v1/account/display-name", bearer,
                                nlohmann::json{{"display_name", name}}.dump(), "application/json");
        ASSERT_TRUE(named && named->status == 200);
    });
}

}  // namespace hr::test
