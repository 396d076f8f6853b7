/*
 * Pairs each web request with the handler waiting for it and hands answers over inside the frame.
 * Send files an entry in pending_ under a fresh id and passes the request to the transport;
 * DeliverCompletions later collects answers, finds their entries by id and calls the handlers.
 * While the client is held, Send queues a ready-made failure instead, which takes the same way
 * back. The free functions supply what this path needs: names and shortened paths for log lines,
 * header lookup and checks, and random keys that let a request be repeated.
 */
#include "platform/http.hpp"

#include <sys/random.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <random>

#include "platform/log.hpp"

namespace hr {

const char* HttpMethodName(HttpMethod method) {
    // Indexed by the enum's value with no bounds check, so the order must match HttpMethod and a
    // new method needs its name at the same position.
    static constexpr std::array<const char*, 3> kNames{"GET", "POST", "PUT"};
    return kNames[static_cast<std::size_t>(method)];
}

const char* HttpFailureName(HttpFailure failure) {
    static constexpr std::array<const char*, 7> kNames{"none", "unreachable", "timeout", "dropped",
                                                       "tls",  "too_large",   "failed"};
    return kNames[static_cast<std::size_t>(failure)];
}

std::string FindHeader(const HttpHeaders& headers, std::string_view name) {
    auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        // The cast matters: tolower is undefined for a negative char, which bytes above 127 can
        // be.
        for (std::size_t i = 0; i < a.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(a[i])) !=
                std::tolower(static_cast<unsigned char>(b[i])))
                return false;
        return true;
    };
    for (const auto& [key, value] : headers)
        if (same(key, name)) return value;
    // A missing header and one with an empty value look the same to the caller.
    return {};
}

bool HeadersSafe(const HttpHeaders& headers) {
    // A colon ends the name on the wire, so only names are barred from holding one; a value such
    // as "a:b" passes.
    for (const auto& [name, value] : headers)
        if (name.empty() || name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            return false;
    return true;
}

std::string NewIdempotencyKey() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what it already has.
    while (got < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    if (got < bytes.size()) {  // no getrandom: the library's device is the next best source
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    std::string key;
    key.reserve(32);
    // Two digits and the terminating zero; the padding in %02x turns byte 10 into "0a", which
    // keeps the key at 32 characters.
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        key += hex;
    }
    return key;
}

std::string LoggablePath(std::string_view url) {
    std::size_t start = 0;
    if (std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        start = url.find('/', scheme + 3);
        if (start == std::string_view::npos) return "/";
    }
    std::string_view rest = url.substr(start);
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? "/" : std::string(rest);
}

// ---- Client ---------------------------------------------------------------------------------

HttpClient::HttpClient(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}

HttpClient::~HttpClient() = default;

HttpClient& HttpClient::Install(Engine& engine, std::unique_ptr<Transport> transport) {
    // When a client exists, the transport passed in is destroyed on return.
    if (auto* existing = engine.system<HttpClient>()) {
        LogError("http: a client is installed already; the new transport is not used");
        return *existing;
    }
    return engine.AddSystem(std::make_unique<HttpClient>(std::move(transport)));
}

HttpClient* HttpClient::Of(Engine& engine) {
    return engine.system<HttpClient>();
}

namespace {

// Sending again cannot do a thing twice: GET and PUT by their meaning, others by their key.
bool Resendable(const HttpRequest& r) {
    return r.method == HttpMethod::Get || r.method == HttpMethod::Put ||
           !r.Header("Idempotency-Key").empty();
}

}  // namespace

void HttpClient::Send(const Object& owner, HttpRequest request, Handler handler) {
    uint64_t id = nextId_++;
    Pending& p = pending_[id];
    p.owner = owner.Token();
    p.handler = std::move(handler);
    // Built before the request is moved away below, since the log line is written only once the
    // answer is in.
    p.what = std::string(HttpMethodName(request.method)) + " " + LoggablePath(request.url);
    if (held_) {
        ++heldRequests_;
        HttpResponse failed;
        // Other rather than Dropped, so DeliverCompletions does not try to send it again.
        failed.failure = HttpFailure::Other;
        failed.error = "held: nothing leaves the game now";
        heldAnswers_.emplace_back(id, std::move(failed));
        return;
    }
    // A full copy, body and `prepare` included, because Start takes the request itself.
    if (Resendable(request)) p.again = request;
    transport_->Start(id, std::move(request));
}

bool HttpClient::OwnerAlive(const Pending& p) const {
    auto token = p.owner.lock();
    // The token can outlive its object if something else holds it, so both the token and its
    // pointer are checked.
    return token && token->object;
}

namespace {

// Plain appends: this runs once per answer inside a frame.
void LogAnswer(const std::string& what, const HttpResponse& a) {
    std::string line = "http: " + what;
    const std::string ms = std::to_string(std::lround(a.seconds * 1000));
    // Any status counts as answered, so a 500 is logged as Info; only a request without an answer
    // is a Warning.
    if (a.answered()) {
        line += ' ';
        line += std::to_string(a.status);
        line += " (" + ms + " ms)";
        Log::Write(LogLevel::Info, line);
    } else {
        line += " failed: " + a.error + " (" + HttpFailureName(a.failure) + ", " + ms + " ms)";
        Log::Write(LogLevel::Warning, line);
    }
}

}  // namespace

void HttpClient::DeliverCompletions() {
    std::vector<Transport::Answer> answers = transport_->Collect();
    answers.insert(answers.end(), std::make_move_iterator(heldAnswers_.begin()),
                   std::make_move_iterator(heldAnswers_.end()));
    // Emptied before any handler runs: a request a handler sends while held queues its failure
    // here for the next step.
    heldAnswers_.clear();
    for (auto& [id, answer] : answers) {
        auto it = pending_.find(id);
        if (it == pending_.end()) continue;
        Pending& p = it->second;
        const bool alive = OwnerAlive(p);
        if (alive && answer.failure == HttpFailure::Dropped && p.again) {
            LogInfo("http: ", p.what,
                    ": the connection dropped before an answer; sending it once more");
            // The entry stays under the same id, so the second answer finds the same handler.
            // Clearing `again` limits this to one repeat: a second drop goes to the handler.
            transport_->Start(id, std::move(*p.again));
            p.again.reset();
            continue;
        }
        // An answer whose owner is gone is still logged and its entry removed; only the call is
        // skipped.
        LogAnswer(p.what, answer);
        Handler handler = std::move(p.handler);
        pending_.erase(it);
        // A handler may send again or destroy things; `p` is gone by now.
        if (alive && handler) handler(answer);
    }
}

}  // namespace hr
