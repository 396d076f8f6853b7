#pragma once
// A client connection over raw sockets on loopback that writes bytes as given and reads answers
// itself, for tests of the HTTP core's framing, deadlines and caps.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hrtest {

struct RawReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    nlohmann::json json;
};

class RawConnection {
public:
    // `source`: the local address to connect from ("127.0.0.2", or "::1" to reach the server
    // over IPv6); empty lets the system pick.
    explicit RawConnection(int port, int receive_buffer = 0, const std::string& source = "");
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    bool connected() const { return connected_; }
    int fd() const { return fd_; }

    bool Send(std::string_view bytes);
    // The next answer; nullopt when the connection ends or nothing comes within the wait.
    // `no_body`: the answer to HEAD, whose Content-Length announces a body that is not sent.
    std::optional<RawReply> Read(bool no_body = false,
                                 std::chrono::milliseconds wait = std::chrono::seconds(10));
    // True when the server ends the connection (EOF or reset) within the wait, with no bytes
    // left unread.
    bool ClosedWithin(std::chrono::milliseconds wait);

private:
    bool Fill(std::chrono::milliseconds wait);

    int fd_ = -1;
    bool connected_ = false;
    std::string buffer_;
};

std::string Get(const std::string& path, const std::string& extra = "");
std::string Post(const std::string& path, const std::string& body, const std::string& ticket,
                 const std::string& extra = "");

// Raises this process's descriptor limit to at least `wanted`; false when the hard limit is
// lower.
bool RaiseDescriptorLimit(std::size_t wanted);

}  // namespace hrtest
