// The serving core's request parser on any bytes and any limits. The input is two bytes that
// set the head and body limits, then what a client sent. Beyond the sanitizers' faults it checks
// what the listener relies on:
// - a whole head lies inside the limits and its parts inside the head, well-formed;
// - bytes arriving in two pieces give what they give at once: a shorter prefix needs more,
//   a refusal stays a refusal, an accepted head stays the same head;
// - the head written out again reads back as the same request.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/http_message.hpp"

namespace {

using hoserush::server::ParseRequestHead;
using hoserush::server::Refusal;
using hoserush::server::RequestHead;

struct Verdict {
    enum Kind { NeedMore, Head, Refused } kind = NeedMore;
    int status = 0;
    RequestHead head;
};

Verdict Parse(std::string_view data, std::size_t max_head, std::size_t max_body) {
    Verdict v;
    try {
        if (ParseRequestHead(data, max_head, max_body, v.head)) v.kind = Verdict::Head;
    } catch (const Refusal& r) {
        v.kind = Verdict::Refused;
        v.status = r.status;
    }
    return v;
}

void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "request parser: %s\n", what);
    std::abort();
}

bool Inside(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

bool SameHead(const RequestHead& a, const RequestHead& b) {
    return a.method == b.method && a.target == b.target && a.http10 == b.http10 &&
           a.keep_alive == b.keep_alive && a.expect_continue == b.expect_continue &&
           a.content_length == b.content_length && a.headers == b.headers;
}

void CheckHead(const RequestHead& head, std::string_view data, std::size_t max_head,
               std::size_t max_body) {
    Require(head.head_bytes <= data.size() && head.head_bytes <= max_head, "head past its limit");
    Require(head.content_length <= max_body, "body over its limit accepted");
    const std::string_view bytes = data.substr(0, head.head_bytes);
    Require(!bytes.empty() && bytes.back() == '\n', "head does not end with a line end");
    Require(Inside(head.method, bytes) && Inside(head.target, bytes), "parts outside the head");
    Require(!head.method.empty() && !head.target.empty(), "empty method or target");
    for (char c : head.target)
        Require(static_cast<unsigned char>(c) > 0x20 && c != 0x7f, "space or control in target");
    for (const auto& [name, value] : head.headers) {
        Require(Inside(name, bytes) && Inside(value, bytes), "header outside the head");
        Require(!name.empty() && name.find_first_of(" \t:\r\n") == std::string_view::npos,
                "malformed header name");
        Require(value.find_first_of("\r\n") == std::string_view::npos, "line end in a value");
        Require(value.empty() || (value.front() != ' ' && value.front() != '\t' &&
                                  value.back() != ' ' && value.back() != '\t'),
                "value not trimmed");
    }
}

std::string WriteOut(const RequestHead& head) {
    std::string out = std::string(head.method) + " " + std::string(head.target) +
                      (head.http10 ? " HTTP/1.0\r\n" : " HTTP/1.1\r\n");
    for (const auto& [name, value] : head.headers)
        out += std::string(name) + ": " + std::string(value) + "\r\n";
    return out + "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 2) return 0;
    const std::size_t max_head = 16 + std::size_t{bytes[0]} * 16;
    const std::size_t max_body = std::size_t{bytes[1]} * 64;
    const std::string_view data(reinterpret_cast<const char*>(bytes) + 2, size - 2);

    const Verdict whole = Parse(data, max_head, max_body);
    if (whole.kind == Verdict::Head) CheckHead(whole.head, data, max_head, max_body);
    if (whole.kind == Verdict::Refused && (whole.status == 414 || whole.status == 431))
        Require(data.size() > max_head, "a size refusal within the limit");
    if (whole.kind == Verdict::NeedMore)
        Require(data.size() <= max_head, "still waiting past the head limit");

    // The same bytes in two pieces: what the listener sees after the first one.
    const std::size_t split = data.empty() ? 0 : (bytes[0] * 131u + bytes[1]) % data.size();
    const Verdict first = Parse(data.substr(0, split), max_head, max_body);
    if (first.kind == Verdict::Refused)
        Require(whole.kind == Verdict::Refused && whole.status == first.status,
                "a refusal that more bytes take back");
    if (first.kind == Verdict::Head)
        Require(whole.kind == Verdict::Head && SameHead(first.head, whole.head) &&
                    first.head.head_bytes == whole.head.head_bytes,
                "a head that more bytes change");
    if (whole.kind == Verdict::Head && split < whole.head.head_bytes)
        Require(first.kind == Verdict::NeedMore, "a head judged before it was whole");

    if (whole.kind == Verdict::Head) {
        // Written out plainly, the head reads back as the same request.
        const std::string again = WriteOut(whole.head);
        const Verdict reread = Parse(again, again.size(), max_body);
        Require(reread.kind == Verdict::Head, "a written-out head does not read back");
        Require(reread.head.method == whole.head.method &&
                    reread.head.target == whole.head.target &&
                    reread.head.headers == whole.head.headers &&
                    reread.head.content_length == whole.head.content_length &&
                    reread.head.keep_alive == whole.head.keep_alive,
                "a written-out head reads back differently");
    }
    return 0;
}
