#pragma once
// Where the development login and the development wallet may send a player back to. An address
// is taken apart (scheme, host, port, path) and compared part by part with the accepted ones,
// never as text: 127.0.0.1.evil.example, 127.0.0.1@evil.example and 127.0.0.10 all begin with
// "http://127.0.0.1" and none of them is this machine.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoserush::server {

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case, an IPv6 address in brackets; empty: an app's scheme alone
    std::optional<int> port;
    std::string path;  // from its "/" up to the query; empty when there is none
};

// The parts of an absolute address; nullopt for one that is not plainly one: no "scheme://",
// user info (an "@" before the host), a fragment, a backslash, a space, a control or non-ASCII
// byte, a "%" in the host, a port that is not 1 to 65535, or "." or ".." in the path.
std::optional<UrlParts> ParseUrl(std::string_view text);

// Whether `url` is one of the `accepted` return addresses. Each accepted one names a scheme, a
// host, a port and a path prefix:
// - the scheme and the host are the same;
// - on a loopback host (127.0.0.1, localhost, [::1]) any port will do, as a native app listens
//   where it can; elsewhere the port is the one named, or the scheme's own (80, 443);
// - the path is the named one or lies below it ("/cb" takes "/cb/x", not "/cbx");
// - one with no host ("app://") takes any address of its scheme: the scheme names the app.
// So "http://127.0.0.1", as a prefix was written once, still means this machine on any port.
bool AcceptedReturn(std::string_view url, const std::vector<std::string>& accepted);

// Why `address` cannot be an accepted return address, or empty when it can (a settings check).
std::string CheckReturnAddress(std::string_view address);

}  // namespace hoserush::server
