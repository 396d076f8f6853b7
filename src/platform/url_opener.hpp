#pragma once
// Opening a web address for the player (privacy page, account login, a shared link). Only web
// addresses are opened: http or https with a host, no spaces or control characters. The engine
// holds one opener (Engine::urlOpener); the game program installs the desktop's, a headless run
// logs, tests record.
#include <string>
#include <string_view>
#include <vector>

namespace hr {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the address is refused or could not be handed on.
    virtual bool Open(const std::string& url) = 0;
    // A page that sends the player back to the game when done (a login, the wallet connect). A
    // browser page goes there in its own tab, since the way back is the page's own address;
    // everywhere else it is an address like any other.
    virtual bool OpenRoundTrip(const std::string& url) { return Open(url); }
    // The web addresses handed on since the last call that no browser took (an opener may learn
    // it later, on another thread). The engine takes them every frame and raises
    // Engine::linkNotOpened with each, on the main thread.
    virtual std::vector<std::string> TakeNotOpened() { return {}; }
};

bool IsWebUrl(std::string_view url);
// The address as log lines show it: without its query and fragment, which may carry tokens.
std::string UrlForLog(std::string_view url);

// Without a screen the address is only noted in the log.
class LogUrlOpener : public UrlOpener {
public:
    bool Open(const std::string& url) override;
};

// Remembers every address asked for, web or not; what tests install.
class RecordingUrlOpener : public UrlOpener {
public:
    bool Open(const std::string& url) override {
        opened.push_back(url);
        return IsWebUrl(url);
    }
    std::vector<std::string> opened;
};

}  // namespace hr
