#pragma once
// The page's URL opener: a web address opens in a new tab of the player's browser
// (window.open, without a way back to this page). A browser that blocks it (a pop-up blocker,
// an open outside the player's touch) leaves the address for TakeNotOpened, which the game shows.
// A round trip (a login, the wallet connect) goes in this same tab once the data folder is kept,
// since the service comes back to the page's own address and a new tab would be a second game.
#include <string>
#include <vector>

#include "platform/url_opener.hpp"

namespace hr::web {

class BrowserUrlOpener : public UrlOpener {
public:
    bool Open(const std::string& url) override;
    bool OpenRoundTrip(const std::string& url) override;
    std::vector<std::string> TakeNotOpened() override;

private:
    std::vector<std::string> notOpened_;
};

}  // namespace hr::web
