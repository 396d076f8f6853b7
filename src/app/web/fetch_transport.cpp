/*
 * Carries HTTP requests over the browser's fetch. Start files a ticket in a map shared by the
 * transports and hands the request to the script; hr_fetch_done later copies the answer out, and
 * Queue moves it to the list of the transport that asked, which Collect empties. Only the ticket
 * number crosses to the script, so an answer whose ticket is gone is dropped.
 */
#include "app/web/fetch_transport.hpp"

#include <emscripten.h>

#include <algorithm>
#include <map>
#include <utility>

#include "app/backend_connect.hpp"

// fetch_transport.js
extern "C" {
void hr_fetch_start(uint32_t ticket, const char* method, const char* url, const char* headers,
                    uint32_t headersLength, const char* body, uint32_t bodyLength, double timeoutMs,
                    double maxAnswerBytes);
void hr_fetch_take(uint32_t ticket, char* headers, char* body, char* error);
void hr_fetch_abort(uint32_t ticket);
uint32_t hr_page_origin(char* out, uint32_t capacity);
}

namespace hr::web {
namespace {

// A request the browser works on. The answer's callback finds its transport here, so one
// destroyed meanwhile is simply no longer found.
struct Ticket {
    uint64_t id = 0;
    // Points at the owning transport's arrived_; the destructor erases its tickets, so this never
    // outlives the list.
    std::vector<Transport::Answer>* arrived = nullptr;
    std::function<void(HttpResponse&)> prepare;
    double startedMs = 0;
};
std::map<uint32_t, Ticket> tickets;
uint32_t nextTicket = 1;

// The browser's fetch takes headers one a line, a name and its value split at the first ':'.
std::string HeaderLines(const HttpHeaders& headers) {
    std::string lines;
    for (const auto& [name, value] : headers) lines += name + ":" + value + "\n";
    return lines;
}

// Lines without a ':' are skipped, and only the first one splits: "a:b:c" gives "a" and "b:c". A
// last line without a newline still counts.
HttpHeaders ParseHeaderLines(std::string_view lines) {
    HttpHeaders headers;
    while (!lines.empty()) {
        std::size_t end = lines.find('\n');
        std::string_view line = lines.substr(0, end);
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 1);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        headers.emplace_back(std::string(line.substr(0, colon)),
                             std::string(line.substr(colon + 1)));
    }
    return headers;
}

void Queue(uint32_t ticket, HttpResponse response) {
    auto it = tickets.find(ticket);
    if (it == tickets.end()) return;
    // Moved out and erased before prepare runs, so a ticket is answered at most once.
    Ticket t = std::move(it->second);
    tickets.erase(it);
    response.seconds = (emscripten_get_now() - t.startedMs) / 1000;
    if (t.prepare) t.prepare(response);
    t.arrived->emplace_back(t.id, std::move(response));
}

}  // namespace

FetchTransport::FetchTransport(HttpSettings settings) : settings_(settings) {}

FetchTransport::~FetchTransport() {
    for (uint32_t ticket : running_) {
        // Erased before the abort, so an answer the abort itself might set off finds no ticket.
        // Numbers already answered may still be in running_.
        tickets.erase(ticket);
        hr_fetch_abort(ticket);
    }
}

void FetchTransport::Start(uint64_t id, HttpRequest request) {
    const uint32_t ticket = nextTicket++;
    // Drops the answered tickets. This must come before the new number is added, as that one is
    // not in the map yet and would be dropped too.
    std::erase_if(running_, [](uint32_t t) { return !tickets.contains(t); });
    running_.push_back(ticket);
    tickets[ticket] = Ticket{id, &arrived_, std::move(request.prepare), emscripten_get_now()};
    // A refusal goes through Queue like an answer, so the caller meets it in Collect, with prepare
    // run on it. The line format below has no escaping, so a line break inside a value would start
    // another header.
    if (!HeadersSafe(request.headers)) {
        HttpResponse refused;
        refused.failure = HttpFailure::Other;
        refused.error = "a header name or value is malformed";
        return Queue(ticket, std::move(refused));
    }
    const std::string headers = HeaderLines(request.headers);
    // These pointers hold only until Start returns.
    hr_fetch_start(ticket, HttpMethodName(request.method), request.url.c_str(), headers.data(),
                   uint32_t(headers.size()), request.body.data(), uint32_t(request.body.size()),
                   double(settings_.totalTimeout.count()), double(settings_.maxAnswerBytes));
}

std::vector<Transport::Answer> FetchTransport::Collect() {
    return std::exchange(arrived_, {});
}

std::string PageOrigin() {
    std::string origin(64, '\0');
    uint32_t length = hr_page_origin(origin.data(), uint32_t(origin.size()));
    // A length of 64 fills the buffer with no room for the zero, so the second call gets 65 bytes.
    if (length >= origin.size()) {  // the terminating zero needs a byte too
        origin.assign(length + 1, '\0');
        hr_page_origin(origin.data(), uint32_t(origin.size()));
    }
    origin.resize(length);
    return origin;
}

void InstallNetwork(Engine& engine, HttpSettings settings) {
    ConnectBackend(engine, std::make_unique<FetchTransport>(settings), PageOrigin());
}

}  // namespace hr::web

// The browser's answer (or failure) to a request: its lengths now, its bytes copied straight
// into the answer's own strings.
extern "C" EMSCRIPTEN_KEEPALIVE void hr_fetch_done(uint32_t ticket, int status, int failure,
                                                   uint32_t headersLength, uint32_t bodyLength,
                                                   uint32_t errorLength) {
    using namespace hr;
    HttpResponse r;
    std::string headers(headersLength, '\0'), error(errorLength, '\0');
    // The buffers must have their full size before the script writes into them.
    r.body.resize(bodyLength);
    hr_fetch_take(ticket, headers.data(), r.body.data(), error.data());
    r.failure = static_cast<HttpFailure>(failure);
    if (r.answered()) {
        r.status = status;
        r.headers = web::ParseHeaderLines(headers);
    } else {
        // On a failure only the error text is kept; bytes of a partly read body are dropped.
        r.body.clear();
        r.error = std::move(error);
    }
    web::Queue(ticket, std::move(r));
}
