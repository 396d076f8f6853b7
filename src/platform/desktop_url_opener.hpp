#pragma once
// The desktop's URL opener: hands a web address to the desktop's browser through `xdg-open`,
// started directly (no shell), the address as its one argument. The frame never waits for it;
// a failure to open (the program missing, or ending in failure: no browser set up) is logged and
// the address kept for TakeNotOpened.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/url_opener.hpp"

namespace hr {

class DesktopUrlOpener : public UrlOpener {
public:
    // `program` is found on PATH unless it holds a slash.
    explicit DesktopUrlOpener(std::string program = "xdg-open")
        : program_(std::move(program)), notOpened_(std::make_shared<NotOpened>()) {}
    bool Open(const std::string& url) override;
    std::vector<std::string> TakeNotOpened() override;

private:
    // Shared with the threads that wait for the program, which may outlive the opener.
    struct NotOpened {
        std::mutex mutex;
        std::vector<std::string> urls;
        void Add(const std::string& url);
    };
    std::string program_;
    std::shared_ptr<NotOpened> notOpened_;
};

}  // namespace hr
