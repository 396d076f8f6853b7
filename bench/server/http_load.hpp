#pragma once
// A load client over plain sockets: one thread driving many keep-alive connections, one request
// in flight on each (redis-benchmark's design), so the client costs the server no more than the
// answers themselves. Connection i goes to ports[i % ports.size()]: round-robin over instances.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace hrbench {

// A request as bytes. An empty ticket sends no Authorization; an empty body sends no Content-Type.
std::string HttpRequestText(const std::string& method, const std::string& target,
                            const std::string& ticket = "", const std::string& body = "");

struct HttpAnswer {
    int status = 0;  // 0: no answer (the connection failed)
    std::string body;
};

// One request on a connection of its own to 127.0.0.1:port, waiting for its answer.
HttpAnswer HttpExchange(int port, const std::string& request);

class HttpLoad {
public:
    // Connection i sends requests[i] again each time its answer arrives.
    HttpLoad(const std::vector<int>& ports, std::vector<std::string> requests);
    ~HttpLoad();
    HttpLoad(const HttpLoad&) = delete;
    HttpLoad& operator=(const HttpLoad&) = delete;

    // Waits for the next answer; false once a connection failed or an answer was not 200.
    bool Next();
    // Sends no more and waits for the answers still in flight; false as Next.
    bool Finish();

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& lastBody() const { return last_body_; }
    // Answers with 200 on connection i so far.
    std::uint64_t answers(std::size_t i) const { return conns_[i].answers; }
    // Send to answer of every answer since the last call.
    std::vector<std::chrono::nanoseconds> TakeLatencies();

private:
    struct Conn {
        int fd = -1;
        std::string request, in;
        std::chrono::steady_clock::time_point sent;
        bool in_flight = false;
        std::uint64_t answers = 0;
    };
    void Send(Conn& c);
    void Poll();
    void Answered(Conn& c);
    void Fail(const std::string& why);

    int epoll_ = -1;
    std::vector<Conn> conns_;
    std::size_t ready_ = 0, in_flight_ = 0;
    bool sending_ = true;
    std::string error_, last_body_;
    std::vector<std::chrono::nanoseconds> latencies_;
};

}  // namespace hrbench
