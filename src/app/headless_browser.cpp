/*
 * Sorts an address into one of three paths by its start. The backend's login entry is requested
 * and its redirect is put through the same sorting again, the development authorize address is
 * answered with a posted form, and other addresses are logged. Both requests finish in callbacks,
 * so opening an address returns before the login has got anywhere, and a failed step shows up only
 * as a warning in the log.
 */
#include "app/headless_browser.hpp"

#include "platform/deep_links.hpp"
#include "platform/http.hpp"
#include "platform/log.hpp"
#include "platform/percent_encoding.hpp"

namespace hr {

HeadlessBrowser::HeadlessBrowser(Engine& engine, std::string backendUrl, std::string gamertag)
    : engine_(engine),
      backend_(std::move(backendUrl)),
      entry_(backend_ + "/login/zbd/v0/oauth2/authorize"),
      authorize_(backend_ + "/dev/zbd/v0/oauth2/authorize"),
      gamertag_(std::move(gamertag)) {}

// Where the entry sends the player, opened as a browser would open it.
void HeadlessBrowser::FollowEntry(const std::string& url) {
    // The client is used here without a null check, so Open must have found one before it calls
    // this.
    HttpRequest ask;
    ask.url = url;
    HttpClient::Of(engine_)->Send(lifetime_, std::move(ask), [this](const HttpResponse& answer) {
        std::string next = answer.Header("Location");
        if (answer.status != 302 || next.empty()) {
            LogWarning("headless browser: the login entry answered ", answer.status,
                       " without sending the player on");
            return;
        }
        // A redirect may name only a path; the backend's address is then put in front, or Open
        // would not know it as the authorize address.
        if (next[0] == '/') next = backend_ + next;
        Open(next);
    });
}

bool HeadlessBrowser::Open(const std::string& url) {
    // The question mark is part of the match, so a longer path with the same start is not taken
    // for the login, and the cut after it for the form body stays within the address.
    const bool devLogin = url.rfind(authorize_ + "?", 0) == 0;
    HttpClient* http = HttpClient::Of(engine_);
    if (http && url.rfind(entry_ + "?", 0) == 0) {
        FollowEntry(url);
        return true;
    }
    if (!devLogin || !http) {
        LogUrlOpener().Open(url);
        return true;
    }
    // The page's form carries the authorize address's own fields; the account is typed in.
    HttpRequest form;
    form.method = HttpMethod::Post;
    form.url = authorize_;
    form.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    form.body = url.substr(authorize_.size() + 1) + "&gamertag=" + FormEncode(gamertag_) +
                "&email=" + FormEncode(gamertag_ + "@example.test");
    LogInfo("headless browser: signing in to the development ZEBEDEE login as ", gamertag_);
    Engine* engine = &engine_;
    http->Send(lifetime_, std::move(form), [engine](const HttpResponse& answer) {
        const std::string back = answer.Header("Location");
        if (answer.status != 302 || back.empty()) {
            LogWarning("headless browser: the development login answered ", answer.status,
                       " without sending the player back");
            return;
        }
        DeepLinks::Of(*engine).Deliver(back);
    });
    return true;
}

}  // namespace hr
