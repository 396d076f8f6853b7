#include "app/backend.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <regex>

#include "app/backend_connect.hpp"
#include "app/in_process_transport.hpp"
#include "hoserush/server/server.hpp"
#include "platform/curl_transport.hpp"
#include "platform/data_folder.hpp"
#include "platform/engine.hpp"
#include "platform/log.hpp"

namespace hr {

Backend::Backend() = default;

Backend::~Backend() {
    if (server_) server_->Stop();
}

bool Backend::StartEmbedded(const std::filesystem::path& dataDir, std::string& error) {
    std::string folderError;  // a folder that cannot be made shows when the store opens
    MakeOwnerOnlyFolder(dataDir, folderError);
    hoserush::server::Settings s;
    s.listen = "127.0.0.1:0";
    s.db_path = (dataDir / "backend.sqlite").string();
    // The store knows the player's device identifier. SQLite gives a new file 0644, and its log
    // and index files take the mode of the file: made owner-only first, all three stay so.
    int made = ::open(s.db_path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (made >= 0) ::close(made);
    s.http_threads = 2;  // one player: a handful of connections, each thread serving many
    s.db_readers = 2;
    // The server's defaults (64 writers waiting on commits, 16 callers of outside services) are
    // for thousands of players; one player's few requests at a time need a few threads.
    s.write_workers = 4;
    s.outside_workers = 2;
    s.log = [](const std::string& line) { LogInfo("backend: ", line); };
    // One player on this machine. A headless run plays many times faster than the clock the
    // per-player limit counts in, so that limit would refuse a long run's pay-outs, and refuse
    // them differently from run to run.
    s.limits.calls_per_player = {};
    // One player, sandbox payouts and no verifier beside it: the embedded backend's tournaments
    // pay the reported score, as before runs were verified (the game still sends its recipes).
    s.prizes_need_verified_runs = false;
    try {
        server_ = std::make_unique<hoserush::server::Server>(std::move(s));
        server_->Start();
    } catch (const std::exception& e) {
        server_.reset();
        error = std::string("the embedded backend could not start: ") + e.what();
        return false;
    }
    url_ = server_->BaseUrl();
    LogInfo("backend: embedded server at ", url_);
    return true;
}

std::string Backend::walletApiKey() const {
    return server_ ? server_->EffectiveSettings().wallet_api_key : std::string();
}

bool Backend::UseRemote(const std::string& url, std::string& error) {
    static const std::regex kUrl(R"(^https?://[A-Za-z0-9.\-]+(:[0-9]{1,5})?/?$)");
    if (!std::regex_match(url, kUrl)) {
        error = "--backend wants http://host[:port] or https://host[:port], not '" + url + "'";
        return false;
    }
    url_ = url.back() == '/' ? url.substr(0, url.size() - 1) : url;
    return true;
}

void Backend::Connect(Engine& engine, const BackendConnection& how) {
    std::unique_ptr<Transport> transport;
    if (how.route == BackendRoute::InProcess && server_) {
        transport = std::make_unique<InProcessTransport>(
            *server_, url_, [&engine] { return engine.time().frameCount; }, how.answerDelayFrames);
        LogInfo("backend: requests go in process, answered ", how.answerDelayFrames,
                " frames later");
    } else {
        transport = std::make_unique<CurlTransport>(how.http);
    }
    ConnectBackend(engine, std::move(transport), url_);
}

}  // namespace hr
