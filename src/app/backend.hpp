#pragma once
// The backend the game talks to: by default a hoserush-server inside this process, on a free
// loopback port, with its SQLite file in the user data folder; or a separate server named by
// --backend.
#include <filesystem>
#include <memory>
#include <string>

#include "platform/http.hpp"

namespace hoserush::server {
class Server;
}

namespace hr {

class Engine;

// How the game's requests reach the backend. Over HTTP (libcurl) for a separate server and for
// the embedded one in a window run; in process (Server::Handle, answers a fixed number of frames
// later) for headless runs of the embedded one, so that they repeat exactly.
enum class BackendRoute { Http, InProcess };

struct BackendConnection {
    BackendRoute route = BackendRoute::Http;
    int answerDelayFrames = 2;  // in process: frames from a request to its answer
    HttpSettings http;          // over HTTP: timeouts and the largest answer
};

class Backend {
public:
    // Starts the embedded server. False with `error` when it cannot (the game still runs).
    Backend();
    bool StartEmbedded(const std::filesystem::path& dataDir, std::string& error);
    // Uses a separate server; false with `error` for an address that is not http(s)://host[:port].
    bool UseRemote(const std::string& url, std::string& error);
    ~Backend();
    const std::string& url() const { return url_; }
    bool embedded() const { return server_ != nullptr; }
    // The embedded server's key at its development wallet (made anew at each start); empty for
    // a separate server, whose key the deployment gives the game (HOSERUSH_WALLET_API_KEY).
    std::string walletApiKey() const;
    // Installs the engine's web client and backend client. In process needs the embedded server;
    // without it requests go over HTTP (and fail while no backend answers).
    void Connect(Engine& engine, const BackendConnection& how);

private:
    std::unique_ptr<hoserush::server::Server> server_;
    std::string url_;
};

}  // namespace hr
