/*
 * Decides whether a return address may be used, by comparing it with a configured list. ParseUrl
 * splits an address into lower-cased scheme and host, optional port and path, and refuses what it
 * can't read unambiguously. AcceptedReturn parses both the candidate and each listed entry this
 * way, then Matches compares them part by part. CheckReturnAddress applies the same parser to a
 * configured entry, so the server can refuse a bad one at startup. Nothing here keeps state.
 */
#include "standins/return_addresses.hpp"

#include <cctype>

#include "text.hpp"

namespace hoserush::server {
namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    // The cast matters: std::tolower is undefined for a negative char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool SchemeChars(std::string_view s) {
    if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

bool HostChars(std::string_view s) {
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    return true;
}

bool Ipv6Chars(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    return true;
}

// A browser resolves "/cb/../x" to "/x": a path with such steps is below no prefix.
bool DotSegments(std::string_view path) {
    // An encoded dot is refused anywhere in the path, even inside a longer name.
    if (Lower(path).find("%2e") != std::string::npos) return true;
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = path.find('/', start + 1);
        if (end == std::string_view::npos) end = path.size();
        std::string_view segment = path.substr(start + 1, end - start - 1);
        if (segment == "." || segment == "..") return true;
        start = end;
    }
    return false;
}

std::optional<int> DefaultPort(const std::string& scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return std::nullopt;
}

bool Loopback(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// Matches whole segments: "/cb" covers "/cb" and "/cb/x" but not "/cbx". An empty prefix or "/"
// covers every path.
bool PathBelow(const std::string& path, const std::string& prefix) {
    if (prefix.empty() || prefix == "/") return true;
    if (path.compare(0, prefix.size(), prefix) != 0) return false;
    return path.size() == prefix.size() || prefix.back() == '/' || path[prefix.size()] == '/';
}

bool Matches(const UrlParts& url, const UrlParts& accepted) {
    if (url.scheme != accepted.scheme) return false;
    // An entry without a host accepts any host under its scheme.
    if (accepted.host.empty()) return PathBelow(url.path, accepted.path);
    if (url.host != accepted.host) return false;
    // On a loopback host any port will do. Elsewhere a missing port counts as the scheme's
    // default, so https with 443 equals https without a port; for other schemes it becomes 0,
    // which no parsed port can be.
    if (!Loopback(accepted.host) &&
        url.port.value_or(DefaultPort(url.scheme).value_or(0)) !=
            accepted.port.value_or(DefaultPort(accepted.scheme).value_or(0)))
        return false;
    return PathBelow(url.path, accepted.path);
}

}  // namespace

std::optional<UrlParts> ParseUrl(std::string_view text) {
    // Browsers read a backslash as a slash in web addresses, which would move the end of the host.
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F || c == '\\' || c == '#') return std::nullopt;
    const std::size_t colon = text.find("://");
    if (colon == std::string_view::npos || !SchemeChars(text.substr(0, colon))) return std::nullopt;
    UrlParts parts;
    parts.scheme = Lower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 3);
    const std::size_t authority_end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view after =
        authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    // Text before "@" is user information, not the host, and could pass for it.
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority, port;
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos || !Ipv6Chars(authority.substr(1, close - 1)))
            return std::nullopt;
        // The brackets stay in the host, which is the form Loopback compares with.
        host = authority.substr(0, close + 1);
        std::string_view tail = authority.substr(close + 1);
        if (!tail.empty()) {
            if (tail[0] != ':') return std::nullopt;
            port = tail.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else {
        const std::size_t at = authority.find(':');
        if (at != std::string_view::npos) {
            host = authority.substr(0, at);
            port = authority.substr(at + 1);
            if (port.empty() || host.empty()) return std::nullopt;
        }
        if (!HostChars(host)) return std::nullopt;
    }
    parts.host = Lower(host);
    if (!port.empty()) {
        std::int64_t value = 0;
        // The length and sign checks leave at most five characters with no sign, whatever else
        // ParseInt64 would take.
        if (port.size() > 5 || !ParseInt64(port, value) || port[0] == '+' || port[0] == '-' ||
            value < 1 || value > 65535)
            return std::nullopt;
        parts.port = static_cast<int>(value);
    }
    // The query is dropped, so it plays no part in matching.
    parts.path = std::string(after.substr(0, after.find('?')));
    if (DotSegments(parts.path)) return std::nullopt;
    return parts;
}

bool AcceptedReturn(std::string_view url, const std::vector<std::string>& accepted) {
    const std::optional<UrlParts> parts = ParseUrl(url);
    // DefaultPort has a value only for http and https, so it doubles as the test for a web
    // address.
    if (!parts || (parts->host.empty() && DefaultPort(parts->scheme))) return false;
    for (const std::string& a : accepted) {
        const std::optional<UrlParts> allowed = ParseUrl(a);
        if (allowed && Matches(*parts, *allowed)) return true;
    }
    return false;
}

// Returns the reason for refusal, or empty text when the address is usable. A web entry without a
// host must be refused, since Matches would let it accept every host of that scheme.
std::string CheckReturnAddress(std::string_view address) {
    const std::optional<UrlParts> parts = ParseUrl(address);
    if (!parts) return "not an address of scheme://host[:port][/path]";
    if (parts->host.empty() && DefaultPort(parts->scheme)) return "a web address names its host";
    return {};
}

}  // namespace hoserush::server
