#pragma once
// Word to the service manager that started this process (systemd's Type=notify): one datagram
// to the unix socket $NOTIFY_SOCKET names, a file path ("/run/...") or an abstract name
// ("@..."). Without $NOTIFY_SOCKET nothing is sent: the process was started some other way.
// The server and the verifier both send it; it depends on neither.
#include <optional>
#include <string>
#include <string_view>

namespace hoserush::server {

// Sends `state` ("READY=1" once serving); empty when sent or not asked for, else why not.
std::optional<std::string> NotifyServiceManager(std::string_view state);

}  // namespace hoserush::server
