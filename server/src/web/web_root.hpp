#pragma once
// The browser build's files (`web-root`, a copy of build/web/) as answers: a path that names a
// regular file below the root, and nothing else (no "..", no hidden name, no symlink out of the
// root, no NUL); its content type; the `.br` or `.gz` beside it for a client that takes it;
// `immutable` for a name with a content hash and `no-cache` with an ETag for the rest (the page);
// the page's Content-Security-Policy. Files are read from disk on every request, so a rebuild
// under a running server is served as soon as it is written. Knows no route and no JSON: the
// router decides which paths come here and answers the refusals.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hoserush/server/server.hpp"

namespace hoserush::server {

// What of a request the files depend on.
struct WebFileRequest {
    // The path's segments, each percent-decoded once; {""} is "/", the page.
    const std::vector<std::string>& segments;
    std::string_view accept_encoding;
    std::string_view if_none_match;
};

// The answer for the file the request names below `root`: 200 with the file, or 304 when the
// client's ETag is the file's. nullopt when there is no such file to serve. Throws
// std::runtime_error when a file that is there cannot be read (its permissions, the disk).
std::optional<HttpResponse> ServeWebFile(const std::string& root, const WebFileRequest& request);

// "game.3f9a1c2b.wasm": a stem, then a part of 8 to 64 lower-case hex digits, then the type's
// extension(s). Such a name never changes its content, so a browser keeps it for good.
bool IsHashedName(std::string_view name);
// By the name's last extension; application/octet-stream when it is none the table knows.
std::string_view ContentTypeOf(std::string_view name);

}  // namespace hoserush::server
