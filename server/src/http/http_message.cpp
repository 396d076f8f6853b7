/*
 * Turns the bytes of an HTTP/1.x request into a RequestHead and an HttpResponse back into bytes,
 * keeping nothing between calls. ParseRequestHead first settles whether the whole head has arrived
 * within its limit, then splits the request line and the headers, throwing a Refusal at the first
 * thing it cannot serve. The head it fills points into the caller's bytes, so those must stay in
 * place while it is read. AppendAnswer writes the other direction and alone decides the framing
 * headers.
 */
#include "http/http_message.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "text.hpp"

namespace hoserush::server {

namespace {

const char* Reason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            // A status without its own phrase borrows one by range: 206 gives "OK", 418 "Bad
            // Request", 504 "Server Error".
            return status < 400 ? "OK" : status < 500 ? "Bad Request" : "Server Error";
    }
}

bool IsTokenChar(char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds upper case onto lower ('A' 0x41 becomes 0x61), so one range test
    // covers both.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    // strchr also finds the terminating zero of its string, so a NUL byte would pass as a token
    // character without the second test.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool IsToken(std::string_view s) {
    // all_of is true for an empty range, hence the separate test for an empty name.
    return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// True when the comma-separated list holds `token` (case-insensitive).
bool ListHas(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        // With no comma left, substr(0, npos) is the rest of the list. "keep-alive, Close" holds
        // "close": the second element matches once its space is trimmed.
        if (EqualsIgnoreCase(Trim(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// A comma-separated list of tokens; empty elements are allowed, as the list rule of HTTP says.
bool IsTokenList(std::string_view list) {
    for (;;) {
        std::size_t comma = list.find(',');
        std::string_view element = Trim(list.substr(0, comma));
        // "close,,keep-alive" passes, while "close keep-alive" fails, because the space inside the
        // element is no token character.
        if (!element.empty() && !IsToken(element)) return false;
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace

// Starts again from the first byte on each call, so the caller passes everything received so far,
// not just the new part. The end of the head is found first; the splitting below then works on a
// complete head and never runs out of bytes.
bool ParseRequestHead(std::string_view data, std::size_t max_head_bytes, std::size_t max_body_bytes,
                      RequestHead& head) {
    // Whatever `head` held before is replaced; the room of its headers is kept.
    head.headers.clear();
    // The method and target are not reset here; they belong to this request only once its request
    // line has been split below.
    head.http10 = false;
    head.keep_alive = true;
    head.expect_continue = false;
    head.content_length = 0;
    head.head_bytes = 0;
    // Blank lines before a request are skipped (some clients send CRLF after a body); they
    // count towards the head's limit all the same.
    std::size_t start = 0;
    while (data.substr(start, 2) == "\r\n") start += 2;
    // Lines end with CRLF alone: a proxy in front that reads a bare LF otherwise would see
    // other requests in the same bytes. Everything is judged within the limit from the first
    // byte, so the verdict does not depend on how the bytes arrived.
    const std::string_view window = data.substr(0, max_head_bytes);
    // The search starts after the skipped blank lines; from 0, two leading CRLFs would be taken
    // for the end of a head.
    const std::size_t blank =
        start < window.size() ? window.find("\r\n\r\n", start) : std::string_view::npos;
    const std::size_t end = blank == std::string_view::npos ? blank : blank + 4;
    const std::string_view seen = window.substr(0, end);
    // Runs before the check for completeness, so a bare LF is refused even while the rest of the
    // head is still on its way.
    for (std::size_t lf = seen.find('\n'); lf != std::string_view::npos;
         lf = seen.find('\n', lf + 1))
        if (lf == 0 || seen[lf - 1] != '\r')
            throw Refusal{400, "bad_request", "The request is malformed."};
    if (end == std::string_view::npos) {
        // With a limit of 16384, exactly 16384 bytes without a blank line still return false; one
        // byte more is refused. A head that ends right at the limit is taken.
        if (data.size() <= max_head_bytes) return false;
        if (start >= window.size() || window.find("\r\n", start) == std::string_view::npos)
            throw Refusal{414, "uri_too_long", "The request line is too long."};
        throw Refusal{
            431, "header_too_large",
            "The request headers are larger than " + std::to_string(max_head_bytes) + " bytes."};
    }
    // Counted from the first byte of the input, skipped blank lines included, so the body starts
    // at this offset. "\r\nGET / HTTP/1.1\r\n\r\n" gives 20: 2 skipped, 14 of request line, 4 to
    // end it.
    head.head_bytes = end;
    data = data.substr(start, end - start);

    // Relies on a CRLF being there: the data ends with a blank line, and the header loop stops at
    // that line.
    auto next_line = [&data]() {
        std::size_t crlf = data.find("\r\n");
        std::string_view line = data.substr(0, crlf);
        data.remove_prefix(crlf + 2);
        return line;
    };
    auto bad = [] { return Refusal{400, "bad_request", "The request is malformed."}; };

    std::string_view line = next_line();
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    // Exactly two spaces are accepted, so neither an HTTP/0.9 style "GET /" nor a target with a
    // space in it gets through.
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
        throw bad();
    head.method = line.substr(0, sp1);
    head.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!IsToken(head.method) || head.target.empty()) throw bad();
    // The cast matters where char is signed: bytes from 0x80 up would be negative and be refused
    // as control characters. As it stands they pass.
    for (char ch : head.target)
        if (static_cast<unsigned char>(ch) <= 0x20 || ch == 0x7f) throw bad();
    if (version == "HTTP/1.1") {
        head.http10 = false;
    } else if (version == "HTTP/1.0") {
        head.http10 = true;
    } else if (version.size() == 8 && version.substr(0, 5) == "HTTP/") {
        // Only something shaped like a version earns a 505: "HTTP/2.0" does, while "HTTP/2" is two
        // characters short and gets a 400.
        throw Refusal{505, "http_version_not_supported", "Only HTTP/1.1 and 1.0 are served."};
    } else {
        throw bad();
    }

    bool saw_length = false, keep_alive_token = false, close_token = false;
    for (;;) {
        line = next_line();
        if (line.empty()) break;
        if (line.front() == ' ' || line.front() == '\t') throw bad();  // obsolete folding
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) throw bad();
        std::string_view name = line.substr(0, colon);
        std::string_view value = Trim(line.substr(colon + 1));
        if (!IsToken(name)) throw bad();
        for (char ch : value)
            if ((static_cast<unsigned char>(ch) < 0x20 && ch != '\t') || ch == 0x7f) throw bad();
        // Names keep their case and repeated headers stay as separate entries, in the order they
        // came.
        head.headers.emplace_back(name, value);
        if (EqualsIgnoreCase(name, "Content-Length")) {
            std::int64_t n = -1;
            // Signs are turned away before the number is parsed, so "+5" and "-0" are refused
            // whatever ParseInt64 accepts.
            if (value.empty() || value.front() == '-' || value.front() == '+' ||
                !ParseInt64(value, n) || n < 0)
                throw bad();
            auto length = static_cast<std::size_t>(n);
            // A repeated length is harmless only when it agrees: 5 and 5 pass, 5 and 6 get a 400,
            // since the end of the body would be in doubt.
            if (saw_length && length != head.content_length) throw bad();
            saw_length = true;
            head.content_length = length;
        } else if (EqualsIgnoreCase(name, "Transfer-Encoding")) {
            throw Refusal{411, "length_required",
                          "Send the body with a Content-Length; chunked bodies are not taken."};
        } else if (EqualsIgnoreCase(name, "Connection") ||
                   EqualsIgnoreCase(name, "Proxy-Connection")) {
            // Whether the connection stays open rests on this list: a garbled one is refused,
            // not guessed at. Proxy-Connection is only checked (a proxy's word, not ours).
            if (!IsTokenList(value)) throw bad();
            if (!EqualsIgnoreCase(name, "Connection")) continue;
            // Tokens add up over several Connection headers, so a later one cannot take back an
            // earlier "close".
            close_token = close_token || ListHas(value, "close");
            keep_alive_token = keep_alive_token || ListHas(value, "keep-alive");
        } else if (EqualsIgnoreCase(name, "Expect")) {
            head.expect_continue = EqualsIgnoreCase(value, "100-continue");
        }
    }
    // Judged after the last header, so a malformed header anywhere wins over the 413. A body of
    // exactly the limit passes.
    if (head.content_length > max_body_bytes)
        throw Refusal{413, "payload_too_large",
                      "The body is larger than " + std::to_string(max_body_bytes) + " bytes."};
    // HTTP/1.1 stays open unless told to close, HTTP/1.0 closes unless asked to stay; "close"
    // beats "keep-alive" when both are sent.
    head.keep_alive = !close_token && (!head.http10 || keep_alive_token);
    return true;
}

// Adds to whatever the buffer already holds. A 100 on HTTP/1.1 without headers or `close` comes
// out as just its status line and a blank line.
void AppendAnswer(std::string& out, const HttpResponse& response, bool http10, bool head_only,
                  bool close) {
    const int status = response.status;
    out += http10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    out += std::to_string(status);
    out += ' ';
    out += Reason(status);
    out += "\r\n";
    bool has_type = false;
    for (const auto& [k, v] : response.headers) {
        // The framing headers are this layer's to write.
        if (EqualsIgnoreCase(k, "Content-Length") || EqualsIgnoreCase(k, "Connection") ||
            EqualsIgnoreCase(k, "Transfer-Encoding"))
            continue;
        if (EqualsIgnoreCase(k, "Content-Type")) has_type = true;
        out += k;
        out += ": ";
        out += v;
        out += "\r\n";
    }
    // These statuses end at the blank line by the rules of HTTP; body bytes after it would be read
    // as the start of the next answer.
    const bool no_body = status < 200 || status == 204 || status == 304;
    // A 302 with an empty body is the one answer that may have a body yet gets no default type.
    if (!has_type && !no_body && (!response.body.empty() || status != 302))
        out += "Content-Type: text/plain\r\n";
    if (!no_body) {
        // Also sent for HEAD, with the size of the body that is then left out.
        out += "Content-Length: ";
        out += std::to_string(response.body.size());
        out += "\r\n";
    }
    // Only the departure from each version's default is spelled out: 1.1 stays open by itself, 1.0
    // has to be told.
    if (close)
        out += "Connection: close\r\n";
    else if (http10)
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
    if (!no_body && !head_only) out += response.body;
}

}  // namespace hoserush::server
