// The serving core's request parser against Boost.Beast's `request_parser` on the same bytes:
// the same verdict (a whole request, more bytes needed, refused), and for a whole request the
// same method, target, headers, body, version, keep-alive and bytes taken. Where ours differs
// on purpose (docs/server.md, "Request parsing"), the difference is allowed.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/http_message.hpp"
#include "text.hpp"

namespace {

namespace http = boost::beast::http;
using hoserush::server::EqualsIgnoreCase;

struct Limits {
    std::size_t head, body;
};
// The listener's, and small ones that inputs reach, so both parsers meet their limits too.
constexpr Limits kServed{16 * 1024, 64 * 1024}, kSmall{256, 512};

struct Outcome {
    enum Kind { NeedMore, Whole, Refused } kind = NeedMore;
    int status = 0;  // ours only
    std::string method, target, body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool keep_alive = false;
    bool http10 = false;
    std::size_t taken = 0;   // head and body
    bool head_done = false;  // Beast's: it has taken the head
};

Outcome Ours(std::string_view data, Limits limits) {
    Outcome out;
    hoserush::server::RequestHead head;
    try {
        if (!hoserush::server::ParseRequestHead(data, limits.head, limits.body, head)) return out;
    } catch (const hoserush::server::Refusal& r) {
        out.kind = Outcome::Refused;
        out.status = r.status;
        return out;
    }
    if (data.size() - head.head_bytes < head.content_length) return out;
    out.kind = Outcome::Whole;
    out.method = head.method;
    out.target = head.target;
    for (const auto& [name, value] : head.headers) out.headers.emplace_back(name, value);
    out.body = data.substr(head.head_bytes, head.content_length);
    out.keep_alive = head.keep_alive;
    out.http10 = head.http10;
    out.taken = head.head_bytes + head.content_length;
    return out;
}

Outcome Beasts(std::string_view data, Limits limits) {
    Outcome out;
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.head));
    parser.body_limit(limits.body);
    parser.eager(true);
    boost::beast::error_code ec;
    std::size_t used = 0;
    while (!parser.is_done()) {
        std::size_t n =
            parser.put(boost::asio::const_buffer(data.data() + used, data.size() - used), ec);
        used += n;
        out.head_done = parser.is_header_done();
        if (ec == http::error::need_more) return out;
        if (ec) {
            out.kind = Outcome::Refused;
            return out;
        }
        if (n == 0) return out;
    }
    const auto& message = parser.get();
    out.kind = Outcome::Whole;
    out.method = std::string(message.method_string());
    out.target = std::string(message.target());
    for (const auto& field : message) out.headers.emplace_back(field.name_string(), field.value());
    out.body = message.body();
    out.keep_alive = parser.keep_alive();
    out.http10 = message.version() == 10;
    out.taken = used;
    return out;
}

// The head as ours sees it: after the blank lines it skips, through the first empty line.
std::string_view RawHead(std::string_view data) {
    while (data.substr(0, 2) == "\r\n") data.remove_prefix(2);
    return data.substr(0, data.find("\r\n\r\n"));
}

// Refusals that Beast does not make, on purpose: a Transfer-Encoding (ours takes
// Content-Length bodies only), a folded header line, a Content-Length list, and a head over
// the limit counted from its first byte (Beast counts the request line and the fields each
// against the limit, so a head may take nearly twice it).
bool StricterOnPurpose(std::string_view data, std::string_view raw_head, std::size_t max_head,
                       const Outcome& ours) {
    if (ours.kind != Outcome::Refused) return false;
    const std::size_t head_end = data.find("\r\n\r\n", raw_head.data() - data.data());
    if ((ours.status == 414 || ours.status == 431) &&
        (head_end == std::string_view::npos || head_end + 4 > max_head))
        return true;
    if (raw_head.find("\r\n ") != std::string_view::npos ||
        raw_head.find("\r\n\t") != std::string_view::npos)
        return true;
    for (std::size_t at = raw_head.find("\r\n"); at != std::string_view::npos;
         at = raw_head.find("\r\n", at + 2)) {
        std::string_view line = raw_head.substr(at + 2);
        line = line.substr(0, line.find("\r\n"));
        std::string_view name = line.substr(0, line.find(':'));
        if (ours.status == 411 && EqualsIgnoreCase(name, "Transfer-Encoding")) return true;
        if (EqualsIgnoreCase(name, "Content-Length") && line.find(',') != std::string_view::npos)
            return true;
    }
    return false;
}

// Beast keeps the fields of one name together, each name's in the order they came.
std::vector<std::pair<std::string, std::string>> Grouped(
    std::vector<std::pair<std::string, std::string>> headers) {
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::stable_sort(headers.begin(), headers.end(),
                     [&](const auto& a, const auto& b) { return lower(a.first) < lower(b.first); });
    return headers;
}

const char* KindName(Outcome::Kind kind) {
    return kind == Outcome::NeedMore ? "needs more" : kind == Outcome::Whole ? "whole" : "refused";
}

[[noreturn]] void Differ(const char* what, const Outcome& ours, const Outcome& beasts) {
    std::fprintf(
        stderr, "parsers differ (%s): ours %s (status %d, %zu bytes), Beast %s (%zu bytes)\n", what,
        KindName(ours.kind), ours.status, ours.taken, KindName(beasts.kind), beasts.taken);
    for (const Outcome* o : {&ours, &beasts}) {
        std::fprintf(stderr, "%s: [%s] [%s]", o == &ours ? "ours" : "Beast", o->method.c_str(),
                     o->target.c_str());
        for (const auto& [name, value] : o->headers)
            std::fprintf(stderr, " [%s: %s]", name.c_str(), value.c_str());
        std::fprintf(stderr, "\n");
    }
    std::abort();
}

void Compare(std::string_view data, Limits limits) {
    // Ours skips blank lines before a request line, as a server should, and counts them
    // towards the head's limit; Beast does neither.
    std::string_view from_request_line = data;
    while (from_request_line.substr(0, 2) == "\r\n") from_request_line.remove_prefix(2);
    const std::size_t skipped = data.size() - from_request_line.size();
    if (skipped >= limits.head) return;
    const Outcome ours = Ours(data, limits);
    const Outcome beasts = Beasts(from_request_line, {limits.head - skipped, limits.body});
    const std::string_view raw_head = RawHead(data);

    if (StricterOnPurpose(data, raw_head, limits.head, ours)) return;
    if (ours.kind != beasts.kind) {
        // Ours judges a head once it is all there; Beast may refuse a part of one already, and
        // may wait for more of a head that ours has refused (it never takes that head).
        const bool head_incomplete = from_request_line.find("\r\n\r\n") == std::string_view::npos;
        if (ours.kind == Outcome::NeedMore && beasts.kind == Outcome::Refused && head_incomplete)
            return;
        if (ours.kind == Outcome::Refused && beasts.kind == Outcome::NeedMore && !beasts.head_done)
            return;
        Differ("verdict", ours, beasts);
    }
    if (ours.kind != Outcome::Whole) return;
    if (ours.method != beasts.method) Differ("method", ours, beasts);
    if (ours.target != beasts.target) Differ("target", ours, beasts);
    if (Grouped(ours.headers) != Grouped(beasts.headers)) Differ("headers", ours, beasts);
    if (ours.body != beasts.body) Differ("body", ours, beasts);
    if (ours.keep_alive != beasts.keep_alive) Differ("keep-alive", ours, beasts);
    if (ours.http10 != beasts.http10) Differ("version", ours, beasts);
    if (ours.taken != beasts.taken + skipped) Differ("bytes taken", ours, beasts);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);
    Compare(data, kServed);
    Compare(data, kSmall);
    return 0;
}
