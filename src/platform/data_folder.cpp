#include "platform/data_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace hr {
namespace fs = std::filesystem;

namespace {

constexpr mode_t kGroupAndOthers = 077;

std::string Why(const fs::path& path) {
    return path.string() + ": " + std::strerror(errno);
}

// The file at `path` without the group's and others' permissions. A link is not followed, and a
// folder inside is not the game's: it makes none.
bool OwnerOnly(const fs::path& path, std::string& error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // Gone meanwhile (a temporary file moved into place): nothing left to tighten.
        if (errno == ENOENT) return true;
        error = Why(path);
        return false;
    }
    if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) || (st.st_mode & kGroupAndOthers) == 0)
        return true;
    if (::chmod(path.c_str(), st.st_mode & 07700) != 0) {
        error = Why(path);
        return false;
    }
    return true;
}

}  // namespace

bool MakeOwnerOnlyFolder(const fs::path& folder, std::string& error) {
    if (folder.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(folder.parent_path(), ec);  // a failure shows in mkdir below
    }
    if (::mkdir(folder.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) {
        error = Why(folder);
        return false;
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        error = Why(folder);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = folder.string() + ": not a folder";
        return false;
    }
    if ((st.st_mode & kGroupAndOthers) != 0 && ::chmod(folder.c_str(), st.st_mode & 07700) != 0) {
        error = Why(folder);
        return false;
    }
    return true;
}

bool TightenDataFolder(const fs::path& folder, std::string& error) {
    if (!MakeOwnerOnlyFolder(folder, error)) return false;
    bool ok = true;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        std::string why;
        if (!OwnerOnly(it->path(), why) && ok) {
            error = why;
            ok = false;
        }
    }
    if (ec && ok) {
        error = folder.string() + ": " + ec.message();
        ok = false;
    }
    return ok;
}

}  // namespace hr
