#pragma once
// What a headless run has for a browser. Nobody is there to read a page, so addresses go to the
// log; only the development ZEBEDEE login of the game's own backend is answered, the way a player
// would in a browser: the backend's login entry is followed to the page it sends the player to,
// the development page's form is sent with the run's development account and the address the
// provider sends back reaches the game as the deep link it would be. So a headless bot links an
// account and withdraws end to end. A real provider's page is only logged.
#include <string>

#include "platform/object.hpp"
#include "platform/url_opener.hpp"

namespace hr {

class Engine;

class HeadlessBrowser : public UrlOpener {
public:
    // `backendUrl`: the backend whose development login is answered; `gamertag`: the account.
    HeadlessBrowser(Engine& engine, std::string backendUrl, std::string gamertag);
    bool Open(const std::string& url) override;

private:
    Engine& engine_;
    void FollowEntry(const std::string& url);

    std::string backend_;
    std::string entry_;      // the backend's login entry, which sends the browser on
    std::string authorize_;  // the development login's authorize address
    std::string gamertag_;
    Object lifetime_;  // owns the sign-in requests
};

}  // namespace hr
