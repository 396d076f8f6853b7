#pragma once
// The shipped game on its own embedded server, reached in process, for the social pieces: a
// player whose data folder is `dir`, stepped past the start scene and the start-up chain.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/device_id.hpp"
#include "platform/http.hpp"
#include "platform/platform.hpp"
#include "support/backed_session.hpp"
#include "support/http_test_client.hpp"

namespace hr::test {

inline SessionOptions ShippedOptions(const std::filesystem::path& dir) {
    SessionOptions o;
    o.dataDir = dir;
    o.assetsDir = HOSERUSH_TEST_ASSETS;
    return o;
}

class ShippedGame {
public:
    explicit ShippedGame(const std::filesystem::path& dir) : game_(ShippedOptions(dir)) {
        Frames(150);  // the start scene's two seconds, then the game scene
        EXPECT_NE(engine().Find("UI/Menu"), nullptr) << "the game scene is up";
        EXPECT_TRUE(Settle());
    }
    Engine& engine() { return game_->engine(); }
    Backend& backend() { return game_.backend; }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) engine().Step(1.0 / 60);
    }
    // Frames until no request has been in flight for a few frames.
    bool Settle() {
        HttpClient* http = HttpClient::Of(engine());
        for (int quiet = 0, frames = 0; quiet < 5; ++frames) {
            if (frames > 2000) return false;
            engine().Step(1.0 / 60);
            quiet = http && http->inFlight() > 0 ? 0 : quiet + 1;
        }
        return true;
    }
    GameObject* Find(const std::string& path) {
        GameObject* o = engine().Find(path);
        EXPECT_NE(o, nullptr) << path;
        return o;
    }
    template <class T>
    T* Get(const std::string& path) {
        GameObject* o = Find(path);
        return o ? o->GetComponent<T>() : nullptr;
    }
    bool Shown(const std::string& path) {
        GameObject* o = engine().Find(path);
        return o && o->activeInHierarchy();
    }
    void Click(const std::string& path) {
        Button* b = Get<Button>(path);
        ASSERT_NE(b, nullptr) << path;
        ASSERT_TRUE(b->IsActiveAndEnabled() && b->interactable) << path << " takes no press";
        b->Click();
    }

private:
    BackedSession game_;
};

// The player of a data folder as the running server sees them: id and sats.
struct ServerPlayer {
    std::string id;
    double sats = 0;
};

inline ServerPlayer AskServer(const std::string& url, const std::filesystem::path& dir) {
    ServerPlayer p;
    hrtest::HttpTestClient client(url);
    nlohmann::json login = {{"custom_id", LoadOrCreateDeviceId(dir)}, {"create_account", true}};
    auto in = client.Post("/v1/login/custom-id", login.dump(), "application/json");
    EXPECT_TRUE(in && in->status == 200);
    if (!in || in->status != 200) return p;
    auto answer = nlohmann::json::parse(in->body);
    p.id = answer["player_id"].get<std::string>();
    hrtest::Headers bearer{
        {"Authorization", "Bearer " + answer["session_ticket"].get<std::string>()}};
    auto balance = client.Post("/v1/functions/GetBalance", bearer, R"({"args": {"symbol": "BTC"}})",
                               "application/json");
    EXPECT_TRUE(balance && balance->status == 200);
    if (balance && balance->status == 200)
        p.sats = nlohmann::json::parse(balance->body)["result"]["data"].get<double>();
    return p;
}

// Another player on the same server, by a device of their own and a display name; their id.
inline std::string MakeFriend(const std::string& url, const std::string& device,
                              const std::string& name) {
    hrtest::HttpTestClient client(url);
    nlohmann::json login = {{"custom_id", device}, {"create_account", true}};
    auto in = client.Post("/v1/login/custom-id", login.dump(), "application/json");
    EXPECT_TRUE(in && in->status == 200);
    if (!in || in->status != 200) return {};
    auto answer = nlohmann::json::parse(in->body);
    hrtest::Headers bearer{
        {"Authorization", "Bearer " + answer["session_ticket"].get<std::string>()}};
    auto named = client.Put("/v1/account/display-name", bearer,
                            nlohmann::json{{"display_name", name}}.dump(), "application/json");
    EXPECT_TRUE(named && named->status == 200);
    return answer["player_id"].get<std::string>();
}

// The id of a data folder's player, asked before their game starts.
inline std::string PlayerIdOf(const std::filesystem::path& dir) {
    std::string id;
    AsFolderPlayer(dir, [&](hrtest::HttpTestClient& client, const hrtest::Headers& bearer) {
        auto account = client.Get("/v1/account", bearer);
        ASSERT_TRUE(account && account->status == 200);
        id = nlohmann::json::parse(account->body)["player_id"].get<std::string>();
    });
    return id;
}

}  // namespace hr::test
