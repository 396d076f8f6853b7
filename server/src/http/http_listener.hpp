#pragma once
// The socket side: a small HTTP/1.1 server on epoll that hands each request to the in-process
// router. Nothing else in the server knows about sockets.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "hoserush/server/server.hpp"
#include "http/responder.hpp"

namespace hoserush::server {

struct ListenerOptions {
    // Serving threads; never more than the cores this process may run on (more only adds
    // context switches). A handler that waits should answer through its Responder later.
    int threads = 64;
    // Any request's body; a larger one is refused on its head (413).
    std::size_t max_body_bytes = 64 * 1024;
    // A larger body than that, as large as this gives for the request's target (no larger than
    // max_body_bytes: none), is taken only once `admit` has passed the request's head. Neither
    // set: no request may send more than max_body_bytes.
    std::function<std::size_t(std::string_view target)> large_body_limit;
    // Judges the head (no body) of a request with such a body before a byte of its body is read,
    // and answers through the Responder, later if it must wait: 100 lets the body come (and a
    // client's `Expect: 100-continue` get its 100 Continue); any other answer is the request's,
    // and the connection closes after it.
    std::function<void(HttpRequest&&, Responder)> admit;
    std::size_t max_header_bytes = 16 * 1024;  // request line and headers together
    // Between requests; also how long an answer may wait for the peer to read any of it.
    std::chrono::milliseconds keep_alive{5000};
    // From the first byte of a request head to its blank line, however the bytes trickle in.
    std::chrono::milliseconds head_timeout{10000};
    // From the end of the head to the last byte of its body.
    std::chrono::milliseconds body_timeout{30000};
    std::size_t max_connections = 4096;
    std::size_t max_connections_per_address = 256;
    std::function<void(const std::string&)> log;  // one line per request when set
};

class HttpListener {
public:
    // Gets every request with the Responder that sends its answer. Answered before the handler
    // returns, the connection goes on at once; answered later, the connection waits, unread.
    using Handler = std::function<void(HttpRequest&&, Responder)>;

    // Throws std::invalid_argument when an option is out of range.
    HttpListener(Handler handler, ListenerOptions options);
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;
    // Returns the bound port; throws when the address cannot be bound.
    int Bind(const std::string& host, int port);
    void Start();  // serves on its own threads
    // Before a stop that loses no request: takes the connections already waiting to be taken
    // and closes the listening socket, so that a balancer's new connection is refused (a request
    // never sent, which it sends elsewhere). From then on each answer closes its connection, and a
    // connection idle for `idle` (or left open that long after its last answer) is let go;
    // OpenConnections() reaches 0 once every request taken in has its answer.
    void Drain(std::chrono::milliseconds idle);
    // Closes every connection and joins the threads; requests being handled inline finish
    // first. Connections still waiting for a later answer close without one, and a Responder
    // called after this does nothing.
    void Stop();
    std::size_t OpenConnections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace hoserush::server
