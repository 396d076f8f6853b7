#include "hoserush/service_notice.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace hoserush::server {

std::optional<std::string> NotifyServiceManager(std::string_view state) {
    const char* target = std::getenv("NOTIFY_SOCKET");
    if (!target || !*target) return std::nullopt;
    const std::string_view name(target);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if ((name[0] != '/' && name[0] != '@') || name.size() >= sizeof address.sun_path)
        return "NOTIFY_SOCKET is neither a socket path nor an abstract name: " + std::string(name);
    std::memcpy(address.sun_path, name.data(), name.size());
    // An abstract name starts with a zero byte where the variable has "@", and is exactly as
    // long as it is: no terminating zero belongs to it.
    if (name[0] == '@') address.sun_path[0] = '\0';
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::string("no socket for NOTIFY_SOCKET: ") + std::strerror(errno);
    const ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), length);
    const int error = errno;
    ::close(fd);
    if (sent != static_cast<ssize_t>(state.size()))
        return "cannot notify " + std::string(name) + ": " + std::strerror(error);
    return std::nullopt;
}

}  // namespace hoserush::server
