#include "app/web/browser_url_opener.hpp"

#include <emscripten.h>

#include <utility>

#include "app/web/web_storage.hpp"
#include "platform/log.hpp"

namespace hr::web {

namespace {

EM_JS(int, OpenInNewTab, (const char* url), {
    // Not "noopener": with it the answer is null whether or not the tab opened. The new tab
    // loses its way back to this page all the same.
    try {
        var tab = window.open(UTF8ToString(url), "_blank");
        if (!tab) return 0;
        tab.opener = null;
        return 1;
    } catch (e) {
        return 0;
    }
});

}  // namespace

bool BrowserUrlOpener::Open(const std::string& url) {
    if (!IsWebUrl(url)) {
        LogWarning("links: not a web address: ", UrlForLog(url));
        return false;
    }
    if (OpenInNewTab(url.c_str())) return true;
    notOpened_.push_back(url);
    LogWarning("links: the browser did not open ", UrlForLog(url));
    return true;
}

bool BrowserUrlOpener::OpenRoundTrip(const std::string& url) {
    if (!IsWebUrl(url)) {
        LogWarning("links: not a web address: ", UrlForLog(url));
        return false;
    }
    LogInfo("links: the page leaves for ", UrlForLog(url), " and comes back");
    LeaveAfterSync(url);
    return true;
}

std::vector<std::string> BrowserUrlOpener::TakeNotOpened() {
    return std::exchange(notOpened_, {});
}

}  // namespace hr::web
