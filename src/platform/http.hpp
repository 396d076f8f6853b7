#pragma once
// Web requests. A request goes out through a Transport (libcurl on a worker thread, or a stand-in
// such as the in-process backend); its answer comes back on the main thread in the frame's
// completion step (step 10 of Engine::Step), never anywhere else. A handler whose owner was
// destroyed is never called. A request lost to a dropped connection (no status came back) is
// sent once more when sending it twice cannot do a thing twice: GET, PUT, or a request that
// carries an Idempotency-Key (the same key goes again). The handler sees one answer either way.
#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/engine.hpp"

namespace hr {

enum class HttpMethod { Get, Post, Put };
const char* HttpMethodName(HttpMethod method);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
// The first header of that name (case-insensitive), or empty.
std::string FindHeader(const HttpHeaders& headers, std::string_view name);
// False for an empty name, or a line break or a colon where it would let a value write headers
// of its own; every transport refuses such a request before sending it.
bool HeadersSafe(const HttpHeaders& headers);

struct HttpResponse;

struct HttpRequest {
    HttpMethod method = HttpMethod::Get;
    std::string url;  // "https://host:port/path?query"
    HttpHeaders headers;
    std::string body;
    // Work on the answer that needs nothing of the game (reading its JSON, mostly). The
    // transport runs it where the answer comes in (for libcurl: its worker thread), so a frame
    // never pays for it; it may touch only the answer and what it owns, and keeps its outcome in
    // the answer's `prepared`.
    std::function<void(HttpResponse&)> prepare;
    std::string Header(std::string_view name) const { return FindHeader(headers, name); }
};

// Why a request has no answer.
enum class HttpFailure {
    None,
    Unreachable,  // no connection could be made
    Timeout,      // the connect or total timeout passed
    Dropped,      // the connection closed or was reset before a status came back
    Tls,          // the peer's certificate or the handshake failed
    TooLarge,     // the answer was larger than the settings allow
    Other,
};
const char* HttpFailureName(HttpFailure failure);

struct HttpResponse {
    int status = 0;  // 0 when there is no answer
    HttpHeaders headers;
    std::string body;
    HttpFailure failure = HttpFailure::None;
    std::string error;   // why there is no answer, for people; never names the address
    double seconds = 0;  // from sending to the answer, wall clock
    std::any prepared;   // what the request's `prepare` made of this answer
    bool answered() const { return failure == HttpFailure::None; }
    bool ok() const { return answered() && status >= 200 && status < 300; }
    std::string Header(std::string_view name) const { return FindHeader(headers, name); }
};

struct HttpSettings {
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds totalTimeout{15000};
    std::size_t maxAnswerBytes = std::size_t(8) << 20;
};

// Where requests go. Called on the main thread only; an implementation may work elsewhere.
class Transport {
public:
    using Answer = std::pair<uint64_t, HttpResponse>;
    virtual ~Transport() = default;
    // Starts one request; its answer comes out of a later Collect under the same id, after the
    // request's `prepare` has run on it.
    virtual void Start(uint64_t id, HttpRequest request) = 0;
    // Answers that are in, in the order they came in.
    virtual std::vector<Answer> Collect() = 0;
    // Answers that are in and wait for the next Collect.
    virtual std::size_t Waiting() const = 0;
};

// 32 hex digits (128 bits) from the system's random source. Not the game's seeded generator:
// keys must never change how a run plays.
std::string NewIdempotencyKey();

// The path of an address, without scheme, host or query: what a log line may show of it.
std::string LoggablePath(std::string_view url);

class HttpClient : public EngineSystem {
public:
    using Handler = std::function<void(const HttpResponse&)>;

    explicit HttpClient(std::unique_ptr<Transport> transport);
    ~HttpClient() override;
    // Installs the client on the engine, once; a second call keeps the first client.
    static HttpClient& Install(Engine& engine, std::unique_ptr<Transport> transport);
    static HttpClient* Of(Engine& engine);

    // Sends a request; `handler` runs in a later frame's completion step while `owner` lives.
    void Send(const Object& owner, HttpRequest request, Handler handler);
    // Requests sent and not yet handed to their handler (or dropped with their owner).
    std::size_t inFlight() const { return pending_.size(); }
    Transport& transport() { return *transport_; }
    // While held, nothing leaves the game: every request sent fails in the next completion
    // step without reaching its address (a watched run plays with no network).
    void SetHeld(bool held) { held_ = held; }
    bool held() const { return held_; }
    // Requests failed so while held.
    std::uint64_t heldRequests() const { return heldRequests_; }

    void DeliverCompletions() override;

private:
    struct Pending {
        std::weak_ptr<ObjectToken> owner;
        Handler handler;
        std::string what;                  // "POST /v1/statistics", for the log
        std::optional<HttpRequest> again;  // kept only when it may be sent once more
    };
    bool OwnerAlive(const Pending& p) const;

    std::unique_ptr<Transport> transport_;
    std::map<uint64_t, Pending> pending_;
    uint64_t nextId_ = 1;
    bool held_ = false;
    std::uint64_t heldRequests_ = 0;
    std::vector<Transport::Answer> heldAnswers_;
};

}  // namespace hr
