#pragma once
// The socket side: a thin adapter from cpp-httplib to the in-process router. Nothing else in the
// server knows about httplib, so a faster HTTP core can replace this file alone.
#include <functional>
#include <memory>
#include <string>

#include "hoserush/server/server.hpp"

namespace hoserush::server {

struct ListenerOptions {
    int threads = 64;
    std::size_t max_body_bytes = 64 * 1024;
    int keep_alive_seconds = 5;
    std::function<void(const std::string&)> log;  // one line per request when set
};

class HttpListener {
public:
    HttpListener(std::function<HttpResponse(const HttpRequest&)> handler, ListenerOptions options);
    ~HttpListener();
    // Returns the bound port; throws when the address cannot be bound.
    int Bind(const std::string& host, int port);
    void Start();  // serves on its own threads
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace hoserush::server
