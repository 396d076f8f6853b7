#pragma once
// One blocking keep-alive HTTP/1.1 connection for the benchmarks' load loops: the request goes
// out as bytes and the answer is read by its Content-Length, so a call costs the client little
// beside the server's own work. It reconnects when the server closed the last connection.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace hrbench {

class KeepAliveConnection {
public:
    struct Answer {
        int status = 0;  // 0: no answer (the connection failed or timed out)
        std::string body;
    };

    KeepAliveConnection(std::string host, int port) : host_(std::move(host)), port_(port) {}
    ~KeepAliveConnection() { Close(); }
    KeepAliveConnection(const KeepAliveConnection&) = delete;
    KeepAliveConnection& operator=(const KeepAliveConnection&) = delete;

    // `ticket` empty: no Authorization header.
    Answer Get(const std::string& path, const std::string& ticket = "") {
        return Send("GET " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + Bearer(ticket) +
                    "\r\n");
    }
    Answer Post(const std::string& path, const std::string& ticket, const std::string& body) {
        return Send("POST " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\n" + Bearer(ticket) +
                    "Content-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    // A whole request as bytes; its answer.
    Answer Send(const std::string& request) {
        if (fd_ < 0 && !Connect()) return {};
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size()))
            return Fail();
        in_.clear();
        std::size_t head;
        while ((head = in_.find("\r\n\r\n")) == std::string::npos)
            if (!Read()) return Fail();
        const std::string headers = Lower(in_.substr(0, head));
        const std::size_t at = headers.find("\r\ncontent-length:");
        if (at == std::string::npos) return Fail();  // the server always sends a length
        const std::size_t length = std::strtoul(headers.c_str() + at + 17, nullptr, 10);
        while (in_.size() < head + 4 + length)
            if (!Read()) return Fail();
        Answer answer;
        answer.status = in_.size() > 12 ? std::atoi(in_.c_str() + 9) : 0;
        answer.body.assign(in_, head + 4, length);
        if (headers.find("\r\nconnection: close") != std::string::npos) Close();
        return answer;
    }

private:
    static std::string Bearer(const std::string& ticket) {
        return ticket.empty() ? std::string() : "Authorization: Bearer " + ticket + "\r\n";
    }
    static std::string Lower(std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    }

    bool Connect() {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (::getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0)
            return false;
        for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
            fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd_ >= 0 && ::connect(fd_, a->ai_addr, a->ai_addrlen) != 0) Close();
        }
        ::freeaddrinfo(found);
        if (fd_ < 0) return false;
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval most{30, 0};  // a server that stops answering fails the run instead of hanging it
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most);
        return true;
    }
    bool Read() {
        char buf[65536];
        ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
        if (got <= 0) return false;
        in_.append(buf, static_cast<std::size_t>(got));
        return true;
    }
    Answer Fail() {
        Close();
        return {};
    }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    std::string host_;
    int port_;
    int fd_ = -1;
    std::string in_;
};

}  // namespace hrbench
