#pragma once
// The desktop's URL opener: hands a web address to the desktop's browser through `xdg-open`,
// started directly (no shell), the address as its one argument. The frame never waits for it;
// a failure to open is logged when the program ends.
#include <string>

#include "platform/url_opener.hpp"

namespace hr {

class DesktopUrlOpener : public UrlOpener {
public:
    // `program` is found on PATH unless it holds a slash.
    explicit DesktopUrlOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
    bool Open(const std::string& url) override;

private:
    std::string program_;
};

}  // namespace hr
