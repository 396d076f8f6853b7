#pragma once
// One GET for the time sources, and the world-time answer read into the phone's local time.
// The HTTP client's own time-outs end every wait: a lost answer is a failed fetch.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/http.hpp"

namespace hr {

class Component;

// Sends a GET owned by `owner`; the flag is set once `answer` holds the outcome. Without a
// client or an address the fetch fails at once as unreachable.
std::shared_ptr<bool> SendTimeGet(Component& owner, const std::string& url,
                                  std::shared_ptr<HttpResponse> answer);
// The `datetime` of the answer in local time; none when the body is not JSON or it is missing
// or unreadable.
std::optional<std::chrono::local_seconds> ReadWorldTime(const std::string& body,
                                                        std::chrono::seconds utcOffset);

}  // namespace hr
