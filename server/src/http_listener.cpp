#include "http_listener.hpp"

#include <httplib.h>

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "text.hpp"

namespace hoserush::server {

namespace {

// Reaches the listening socket, which httplib keeps to itself.
class SocketServer : public httplib::Server {
public:
    socket_t ListeningSocket() const { return svr_sock_; }
};

int LocalPort(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
    if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
    return -1;
}

// httplib waits out the keep-alive timeout of every idle connection before it stops; shutting
// the accepted sockets down wakes those waits at once.
void ShutDownConnections(int port) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == dirfd(dir) || LocalPort(fd) != port) continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0) shutdown(fd, SHUT_RDWR);
    }
    closedir(dir);
}

std::string ReasonCode(int status) {
    switch (status) {
        case 400:
            return "bad_request";
        case 404:
            return "not_found";
        case 413:
            return "payload_too_large";
        case 414:
            return "uri_too_long";
        case 416:
            return "range_not_satisfiable";
        default:
            return status >= 500 ? "internal" : "bad_request";
    }
}

}  // namespace

struct HttpListener::Impl {
    std::function<HttpResponse(const HttpRequest&)> handler;
    ListenerOptions options;
    SocketServer server;
    std::thread thread;
    int port = 0;
};

HttpListener::HttpListener(std::function<HttpResponse(const HttpRequest&)> handler,
                           ListenerOptions options)
    : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    impl_->options = std::move(options);
    auto& server = impl_->server;
    int threads = std::max(1, impl_->options.threads);
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Without TCP_NODELAY every small keep-alive answer waits for the peer's delayed ACK.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1000000);
    server.set_keep_alive_timeout(impl_->options.keep_alive_seconds);
    server.set_payload_max_length(impl_->options.max_body_bytes);

    auto route = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
        HttpRequest request;
        request.method = req.method;
        request.target = req.target;
        request.body = req.body;
        request.headers.reserve(req.headers.size());
        for (const auto& [k, v] : req.headers) request.headers.emplace_back(k, v);
        HttpResponse response = impl->handler(request);
        res.status = response.status;
        std::string type = "text/plain";
        for (const auto& [k, v] : response.headers) {
            if (EqualsIgnoreCase(k, "Content-Type"))
                type = v;
            else
                res.set_header(k.c_str(), v);
        }
        if (!response.body.empty() || response.status != 302) {
            res.set_header("Content-Type", type);
            res.body = std::move(response.body);
        }
        if (impl->options.log) {
            // The path only: a query may carry a key.
            impl->options.log(req.method + " " + req.path + " " + std::to_string(res.status));
        }
    };
    server.Get(".*", route);
    server.Post(".*", route);
    server.Put(".*", route);
    server.Patch(".*", route);
    server.Delete(".*", route);
    server.Options(".*", route);
    // httplib answers some faults itself (oversize body, bad request line); give them our shape.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [max = impl_->options.max_body_bytes](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            std::string message =
                res.status == 413
                    ? "The body is larger than " + std::to_string(max) + " bytes."
                    : "The request was refused (status " + std::to_string(res.status) + ").";
            nlohmann::ordered_json body{{"error", ReasonCode(res.status)}, {"message", message}};
            res.set_content(body.dump(), "application/json; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }));
}

HttpListener::~HttpListener() {
    Stop();
}

int HttpListener::Bind(const std::string& host, int port) {
    int bound = port;
    if (port == 0) {
        bound = impl_->server.bind_to_any_port(host);
        if (bound < 0) throw std::runtime_error("cannot bind " + host);
    } else if (!impl_->server.bind_to_port(host, port)) {
        throw std::runtime_error("cannot bind " + host + ":" + std::to_string(port));
    }
    // httplib listens with a backlog of 5; a burst of new clients would wait out SYN retries.
    ::listen(impl_->server.ListeningSocket(), SOMAXCONN);
    impl_->port = bound;
    return bound;
}

void HttpListener::Start() {
    impl_->thread = std::thread([impl = impl_.get()] { impl->server.listen_after_bind(); });
}

void HttpListener::Stop() {
    if (!impl_) return;
    if (!impl_->thread.joinable()) return;
    impl_->server.stop();
    ShutDownConnections(impl_->port);
    impl_->thread.join();
}

}  // namespace hoserush::server
