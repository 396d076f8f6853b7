#pragma once
// HTTP/1.1 on the wire: reading a request head and writing an answer. No sockets here.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hoserush/server/server.hpp"

namespace hoserush::server {

// A request refused before it reaches the router; the connection closes after the answer.
struct Refusal {
    int status;
    const char* code;
    std::string message;
};

// One parsed request head, pointing into the bytes it was read from.
struct RequestHead {
    std::string_view method, target;
    bool http10 = false;
    bool keep_alive = true;
    bool expect_continue = false;
    std::size_t content_length = 0;
    std::size_t head_bytes = 0;  // through the blank line
    std::vector<std::pair<std::string_view, std::string_view>> headers;
};

// Reads the request head at the start of `data` into `head`, which may be one used before.
// False while it has not all arrived; throws Refusal when it cannot be served (malformed, over
// a limit, chunked, another version).
bool ParseRequestHead(std::string_view data, std::size_t max_head_bytes, std::size_t max_body_bytes,
                      RequestHead& head);

// Appends `response` with its status line and framing headers to `out`. `head_only`: the answer
// to HEAD, without the body; `close`: says Connection: close.
void AppendAnswer(std::string& out, const HttpResponse& response, bool http10, bool head_only,
                  bool close);

}  // namespace hoserush::server
