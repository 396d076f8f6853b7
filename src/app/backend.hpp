#pragma once
// The backend the game talks to: by default a hoserush-server inside this process, on a free
// loopback port, with its SQLite file in the user data folder; or a separate server named by
// --backend.
#include <filesystem>
#include <memory>
#include <string>

namespace hoserush::server {
class Server;
}

namespace hr {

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

private:
    std::unique_ptr<hoserush::server::Server> server_;
    std::string url_;
};

}  // namespace hr
