/*
 * Opens a TCP connection to a loopback port, sends bytes unchanged and parses HTTP/1.x answers out
 * of one accumulating buffer. Received bytes are appended to buffer_, and Read cuts one answer off
 * its front, so bytes of a following answer wait there for the next call. The constructor reports
 * failure only through connected(), which needs checking before any traffic. The free functions
 * build request text for Send and raise the descriptor limit.
 */
#include "raw_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

namespace hrtest {

RawConnection::RawConnection(int port, int receive_buffer, const std::string& source) {
    // A source with a colon is IPv6, and then the server is reached at ::1.
    const bool v6 = source.find(':') != std::string::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return;
    // Set before connect, because TCP settles the window scale during the handshake.
    if (receive_buffer > 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    if (v6) {
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        // The port stays zero, so the system picks a free one. On failure fd_ remains open for the
        // destructor and connected_ stays false.
        if (::inet_pton(AF_INET6, source.c_str(), &local.sin6_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return;
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_port = htons(static_cast<std::uint16_t>(port));
        addr.sin6_addr = in6addr_loopback;
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        return;
    }
    if (!source.empty()) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
        // process. A send may take only part of the bytes, hence the loop.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<RawReply> RawConnection::Read(bool no_body, std::chrono::milliseconds wait) {
    std::size_t head_end;
    // The wait starts anew with each Fill, so an answer arriving in pieces can take longer than
    // `wait` in total.
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos)
        if (!Fill(wait)) return std::nullopt;
    RawReply reply;
    std::string head = buffer_.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    // In "HTTP/1.1 200" the status digits sit at offsets 9 to 11, so 12 characters are the
    // minimum.
    if (status_line.rfind("HTTP/1.", 0) != 0 || status_line.size() < 12) return std::nullopt;
    reply.status = std::stoi(status_line.substr(9, 3));
    // The head excludes the blank line's CRLFs, so the last header finds no line end: substr then
    // takes the rest and the loop stops.
    while (line_end != std::string::npos) {
        std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        std::string line = head.substr(start, line_end - start);
        std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        // A repeated name keeps its last value.
        reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
    }
    std::size_t length = !no_body && reply.headers.count("content-length")
                             ? std::stoul(reply.headers["content-length"])
                             : 0;
    // The 4 is the blank-line separator: with head_end 40 and length 5, the answer needs 49 bytes.
    while (buffer_.size() < head_end + 4 + length)
        if (!Fill(wait)) return std::nullopt;
    reply.body = buffer_.substr(head_end + 4, length);
    buffer_.erase(0, head_end + 4 + length);
    // Parsing without exceptions lets an empty or non-JSON body become a null json while the raw
    // body stays available.
    reply.json = nlohmann::json::parse(reply.body, nullptr, false);
    if (reply.json.is_discarded()) reply.json = nullptr;
    return reply;
}

bool RawConnection::ClosedWithin(std::chrono::milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        // Short 50 ms polls let the loop recheck the deadline.
        if (::poll(&p, 1, 50) <= 0) continue;
        char ch[4096];
        ssize_t n = ::recv(fd_, ch, sizeof ch, 0);
        // Bytes left over from Read count as unread too, so they also make this false.
        if (n <= 0) return buffer_.empty();
        buffer_.append(ch, static_cast<std::size_t>(n));
    }
    return false;
}

bool RawConnection::Fill(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// `extra` holds whole header lines, each ending in CRLF, such as "X: 1\r\n"; the final CRLF closes
// the head.
std::string Get(const std::string& path, const std::string& extra) {
    return "GET " + path + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}

std::string Post(const std::string& path, const std::string& body, const std::string& ticket,
                 const std::string& extra) {
    return "POST " + path + " HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + ticket +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "\r\n" + body;
}

bool RaiseDescriptorLimit(std::size_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= wanted) return true;
    if (limit.rlim_max < wanted) return false;
    // The soft limit goes up to the hard limit, which needs no privilege.
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace hrtest
