#pragma once
// The table of every path the server answers: its methods and what kind of body it reads. Route
// answers 404 for a path that is not here before any handler sees it, so a route added to a
// handler without its line here is never reached, and the tests that walk this table (hostile
// bodies on every route that reads one) cannot miss it.
#include <span>
#include <string>
#include <vector>

namespace hoserush::server {

enum class BodyKind { None, Json, Form, FormOrJson };

struct RouteEntry {
    const char* methods;  // "GET", "GET, POST": as an Allow header names them
    // Segments after the leading "/": "*" stands for any one segment, a last "**" for one or
    // more ("v1/functions/*", "rtdb/**").
    const char* pattern;
    BodyKind body;
};

std::span<const RouteEntry> Routes();

// Whether the path's segments (percent-decoded each) are one of the table's patterns.
bool KnownPath(const std::vector<std::string>& segments);
// Whether the path is the browser build's files' (the table's last entry): one whose first
// segment no other entry starts with, so that no file ever stands in for a path of the API
// ("/v1/...", "/dev/...", "/health"), known or not.
bool IsWebFilePath(const std::vector<std::string>& segments);
// Whether `segments` match `pattern`.
bool PatternMatches(std::string_view pattern, const std::vector<std::string>& segments);

}  // namespace hoserush::server
