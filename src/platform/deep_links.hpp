#pragma once
// Addresses that open the game from outside: the launch address the game was started with, and
// links handed to the running game later (the browser returning from a login, the wallet calling
// back). A link may arrive on any thread; it is raised on the main thread in the frame's
// completion step, in arrival order. In a browser page the outside services come back to the
// page's own address (pageAddress) rather than to the game's own schemes.
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine.hpp"
#include "platform/event.hpp"

namespace hr {

class DeepLinks : public EngineSystem {
public:
    // The engine's deep links, installed on first use.
    static DeepLinks& Of(Engine& engine);

    // The address the game was launched with; empty when it was started plainly.
    const std::string& absoluteURL() const { return absoluteURL_; }
    void SetLaunchAddress(std::string url) { absoluteURL_ = std::move(url); }

    // Where a login or the wallet sends the player back when the game is a web page: the page's
    // own address ("https://host/"). Empty elsewhere: each service returns to its app scheme.
    const std::string& pageAddress() const { return pageAddress_; }
    void SetPageAddress(std::string url) { pageAddress_ = std::move(url); }

    // Raised with each link that reaches the running game; it becomes the absoluteURL too.
    Event<const std::string&> deepLinkActivated;

    // Hands a link to the game; any thread.
    void Deliver(std::string url);

    void DeliverCompletions() override;

private:
    std::string absoluteURL_;
    std::string pageAddress_;
    std::mutex mutex_;
    std::vector<std::string> arrived_;
};

}  // namespace hr
