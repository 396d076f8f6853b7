#include "platform/url_opener.hpp"

#include "platform/log.hpp"

namespace hr {
namespace {
// With no browser to hand the address to, the player's request is at least in the log.
class LogUrlOpener : public UrlOpener {
public:
    bool Open(const std::string& url) override {
        LogInfo("open URL: ", url);
        return true;
    }
};

std::unique_ptr<UrlOpener>& Slot() {
    static std::unique_ptr<UrlOpener> opener = std::make_unique<LogUrlOpener>();
    return opener;
}
}  // namespace

UrlOpener& UrlOpener::Current() {
    return *Slot();
}
void UrlOpener::Install(std::unique_ptr<UrlOpener> opener) {
    Slot() = opener ? std::move(opener) : std::make_unique<LogUrlOpener>();
}

}  // namespace hr
