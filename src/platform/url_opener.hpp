#pragma once
// Opens a web address outside the game (the phone's browser). The desktop build installs the
// nearest real thing; without one the address is only logged; tests install a recorder.
#include <memory>
#include <string>
#include <vector>

namespace hr {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the address could not be handed on.
    virtual bool Open(const std::string& url) = 0;

    static UrlOpener& Current();
    static void Install(std::unique_ptr<UrlOpener> opener);
};

// Remembers every address; what tests install.
class RecordingUrlOpener : public UrlOpener {
public:
    bool Open(const std::string& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::string> opened;
};

}  // namespace hr
