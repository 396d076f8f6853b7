#include "platform/private_value.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/atomic_file.hpp"
#include "platform/log.hpp"

namespace hr {

std::string PrivateValue::Get() const {
    if (file_.empty()) return memory_;
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0) return {};
    // A file others could read or write may not be ours to trust.
    if ((st.st_mode & 077) != 0 || st.st_uid != ::geteuid()) {
        LogError("private value ", file_.string(), " is open to other users; it is not used");
        return {};
    }
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool PrivateValue::Set(const std::string& value) {
    if (file_.empty()) {
        memory_ = value;
        return true;
    }
    std::string error;
    // The temporary file is made 0600 before anything is written to it; one left over from a
    // crash might not be, so it goes first.
    std::filesystem::path tmp = file_;
    tmp += ".tmp";
    ::unlink(tmp.c_str());
    if (!WriteFileAtomically(file_, value, error)) {
        LogError("private value could not be kept: ", error);
        return false;
    }
    return true;
}

}  // namespace hr
