/*
 * Runs a one-thread HTTP server on loopback that records each request it reads, cuts off a set
 * number of connections and answers later ones with 200 and a fixed body. The constructor binds
 * and listens before it starts the thread, so the port is known and connections can queue once the
 * object exists. The thread polls for a connection, reads the request, records it under the mutex
 * and decides from the record count whether to drop or answer. The destructor raises the stop flag
 * and joins the thread before it closes the listener, since the thread polls that descriptor until
 * it ends.
 */
#include "loopback_fakes.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace hrtest {

namespace {

// std::tolower is undefined for negative values, hence the casts to unsigned char. The size check
// comes first because std::equal reads as many characters from b as a has.
bool SameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// ---- DroppingServer -------------------------------------------------------------------------

DroppingServer::DroppingServer(int drops, How how, std::string body)
    : drops_(drops), how_(how), body_(std::move(body)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0)
        throw std::runtime_error("the dropping fake could not listen");
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

DroppingServer::~DroppingServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

std::string DroppingServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> DroppingServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void DroppingServer::Serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The 20 ms limit bounds how long a raised stop_ goes unnoticed while no connection comes.
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept(listener_, nullptr, nullptr);
        if (fd >= 0) Handle(fd);
    }
}

void DroppingServer::Handle(int fd) {
    std::string data;
    // npos means the head is not complete yet. Once the blank line is found at offset 100 and
    // Content-Length is 20, need becomes 100 + 4 + 20 = 124 bytes.
    std::size_t need = std::string::npos;
    char buf[4096];
    for (;;) {
        if (need != std::string::npos && data.size() >= need) break;
        pollfd p{fd, POLLIN, 0};
        // Two seconds without data, or a stop, ends the reading; what has arrived by then is still
        // recorded.
        if (stop_ || ::poll(&p, 1, 2000) <= 0) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        data.append(buf, std::size_t(n));
        std::size_t end = data.find("\r\n\r\n");
        if (need == std::string::npos && end != std::string::npos) {
            // The extra two characters keep the last header's line end, without which RawHeader
            // would not see that line.
            std::string length = RawHeader(data.substr(0, end + 2), "Content-Length");
            need = end + 4 + (length.empty() ? 0 : std::stoul(length));
        }
    }
    bool drop;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(data);
        // The request just stored counts too: with drops_ at 2, the first and second are dropped
        // and the third is answered.
        drop = int(requests_.size()) <= drops_;
    }
    if (drop) {
        if (how_ == How::Reset) {
            linger l{1, 0};  // close with RST instead of FIN
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(fd);
        return;
    }
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                         std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

// Starts at the first line end, so the request line is skipped, and stops at the blank line, so
// the body is not searched. The first match wins; a missing header and a blank value both give an
// empty string.
std::string RawHeader(const std::string& request, const std::string& name) {
    std::size_t pos = request.find("\r\n");
    while (pos != std::string::npos) {
        std::size_t start = pos + 2;
        std::size_t end = request.find("\r\n", start);
        if (end == std::string::npos || end == start) break;
        std::string line = request.substr(start, end - start);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos && SameText(line.substr(0, colon), name)) {
            std::size_t v = line.find_first_not_of(' ', colon + 1);
            return v == std::string::npos ? "" : line.substr(v);
        }
        pos = end;
    }
    return {};
}

// The number is read back while the socket still holds the port that the system chose.
int UnusedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace hrtest
