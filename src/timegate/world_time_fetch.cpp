/*
 * Sends a GET whose outcome is read through a shared flag and answer, and turns a world-time body
 * into local time by adding the caller's UTC offset.
 */
#include "timegate/world_time_fetch.hpp"

#include <nlohmann/json.hpp>

#include "platform/component.hpp"
#include "timegate/time_text.hpp"

namespace hr {

std::shared_ptr<bool> SendTimeGet(Component& owner, const std::string& url,
                                  std::shared_ptr<HttpResponse> answer) {
    auto done = std::make_shared<bool>(false);
    HttpClient* http = HttpClient::Of(owner.engine());
    if (!http || url.empty()) {
        answer->failure = HttpFailure::Unreachable;
        *done = true;
        return done;
    }
    HttpRequest request;
    request.url = url;
    // The answer is copied before the flag is set, so a set flag means a complete answer.
    http->Send(owner, std::move(request), [answer, done](const HttpResponse& r) {
        *answer = r;
        *done = true;
    });
    return done;
}

std::optional<std::chrono::local_seconds> ReadWorldTime(const std::string& body,
                                                        std::chrono::seconds utcOffset) {
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object() || !json.contains("datetime") || !json["datetime"].is_string())
        return std::nullopt;
    auto utc = ParseIsoWithOffset(json["datetime"].get<std::string>());
    if (!utc) return std::nullopt;
    // The parsed value is already UTC, so only the caller's offset is added: 18:00:00 with 19800
    // seconds gives 23:30:00.
    return std::chrono::local_seconds(utc->time_since_epoch() + utcOffset);
}

}  // namespace hr
