#pragma once
// The socket side: a small HTTP/1.1 server on epoll that hands each request to the in-process
// router. Nothing else in the server knows about sockets.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "hoserush/server/server.hpp"

namespace hoserush::server {

struct ListenerOptions {
    // Serving threads; never more than the cores this process may run on (more only adds
    // context switches, since a request is served start to end on one thread).
    int threads = 64;
    std::size_t max_body_bytes = 64 * 1024;
    int keep_alive_seconds = 5;  // also the limit for a request that stalls half-sent
    std::function<void(const std::string&)> log;  // one line per request when set
    std::size_t max_header_bytes = 16 * 1024;     // request line and headers together
};

class HttpListener {
public:
    HttpListener(std::function<HttpResponse(const HttpRequest&)> handler, ListenerOptions options);
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;
    // Returns the bound port; throws when the address cannot be bound.
    int Bind(const std::string& host, int port);
    void Start();  // serves on its own threads
    // Closes every connection and joins the threads; requests being handled finish first.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace hoserush::server
