#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace hr {
namespace {

std::atomic<FileWrittenHook> fileWritten{nullptr};

void Written(const std::filesystem::path& file) {
    if (FileWrittenHook hook = fileWritten.load()) hook(file);
}

std::string Why(const std::filesystem::path& path) {
    return path.string() + ": " + std::strerror(errno);
}

bool WriteAll(int fd, std::string_view s) {
    size_t off = 0;
    while (off < s.size()) {
        // write may take only part of the text, so the loop goes on from `off` until nothing is
        // left; an empty text writes nothing and succeeds.
        ssize_t n = ::write(fd, s.data() + off, s.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += size_t(n);
    }
    return true;
}

// Writes and flushes an open temporary file, closing it either way.
bool FillAndClose(int fd, std::string_view text) {
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    // close can overwrite errno, and the caller still needs the reason the write or the flush
    // failed.
    int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

void SyncFolder(const std::filesystem::path& file) {
    // A bare name such as "save.json" has an empty parent path, so the current folder is opened
    // instead.
    int dir = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// A file system with no hard links (the browser page's; FAT): the name is taken with O_EXCL,
// which one writer alone wins, and the whole content is moved over it. A reader at that moment
// would find the file empty; the game's one instance per data folder (the desktop's lock, the
// page's tab claim) has none.
CreateResult CreateWithoutLink(const std::filesystem::path& tmp,
                               const std::filesystem::path& file) {
    int taken = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (taken < 0) return errno == EEXIST ? CreateResult::Existed : CreateResult::Failed;
    ::close(taken);
    if (::rename(tmp.c_str(), file.c_str()) == 0) return CreateResult::Created;
    int saved = errno;
    ::unlink(file.c_str());
    errno = saved;
    return CreateResult::Failed;
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& file, std::string_view text,
                         std::string& error) {
    std::filesystem::path tmp = file;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = Why(tmp);
        return false;
    }
    if (FillAndClose(fd, text) && ::rename(tmp.c_str(), file.c_str()) == 0) {
        SyncFolder(file);
        Written(file);
        return true;
    }
    error = Why(file);
    ::unlink(tmp.c_str());
    return false;
}

CreateResult CreateFileAtomically(const std::filesystem::path& file, std::string_view text,
                                  std::string& error) {
    // A name of its own per writer, so two writers never share a temporary file.
    std::string pattern = file.string() + ".XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        error = Why(pattern);
        return CreateResult::Failed;
    }
    std::filesystem::path tmp = pattern;
    if (!FillAndClose(fd, text)) {
        error = Why(tmp);
        ::unlink(tmp.c_str());
        return CreateResult::Failed;
    }
    // A hard link never replaces a file that is there, unlike a rename.
    CreateResult result = CreateResult::Created;
    if (::link(tmp.c_str(), file.c_str()) != 0) {
        if (errno == EMLINK || errno == EPERM)
            result = CreateWithoutLink(tmp, file);
        else
            result = errno == EEXIST ? CreateResult::Existed : CreateResult::Failed;
        if (result == CreateResult::Failed) error = Why(file);
    }
    ::unlink(tmp.c_str());
    if (result == CreateResult::Created) {
        SyncFolder(file);
        Written(file);
    }
    return result;
}

void SetFileWrittenHook(FileWrittenHook hook) {
    fileWritten.store(hook);
}

}  // namespace hr
