#pragma once
// A secret text that has to outlive a restart (the login's PKCE verifier while the browser is
// open): kept in a file of its own in the data folder that only its owner may read (0600), never
// in the preference file, which is plain text anyone with the folder can read. An engine without
// a data folder keeps it in memory for its own life.
#include <filesystem>
#include <string>

namespace hr {

class PrivateValue {
public:
    // `file` empty: memory only.
    explicit PrivateValue(std::filesystem::path file) : file_(std::move(file)) {}

    // Empty when nothing was kept (or the file cannot be read).
    std::string Get() const;
    // False, with an error line naming the file (never the value), when it could not be kept.
    bool Set(const std::string& value);

private:
    std::filesystem::path file_;
    std::string memory_;
};

}  // namespace hr
