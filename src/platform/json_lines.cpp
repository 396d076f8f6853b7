/*
 * Keeps a log of JSON objects, one per line, that stays readable after an interrupted write. Open
 * repairs the tail before appending starts, Append cuts the file back when a write fails partway,
 * and Read parses only text that ends in a newline. All three rest on one rule: a line counts once
 * its newline is there.
 */
#include "platform/json_lines.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/data_folder.hpp"
#include "platform/log.hpp"

namespace hr {

namespace {
// Where the last whole line ends: everything after it is a torn write.
off_t EndOfLastLine(int fd, off_t size) {
    // Searches backwards in blocks. For the six bytes {}, newline, {"a the newline is at index 2
    // and the result is 3; with no newline at all it is 0.
    char buf[4096];
    off_t end = size;
    while (end > 0) {
        off_t from = end > off_t(sizeof buf) ? end - off_t(sizeof buf) : 0;
        ssize_t n = ::pread(fd, buf, size_t(end - from), from);
        if (n <= 0) return 0;
        for (ssize_t i = n - 1; i >= 0; --i)
            if (buf[i] == '\n') return from + i + 1;
        end = from;
    }
    return 0;
}
}  // namespace

JsonLinesFile::~JsonLinesFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool JsonLinesFile::Open(const std::filesystem::path& file, std::string& error) {
    // The game's logs live in its data folder, owner-only as the rest of it.
    std::string folderError;  // a folder that cannot be made shows in the open below
    if (file.has_parent_path()) MakeOwnerOnlyFolder(file.parent_path(), folderError);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = file.string() + ": " + std::strerror(errno);
        return false;
    }
    // A second descriptor is needed because fd is write-only and pread would fail on it.
    int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (reader >= 0 && ::fstat(reader, &st) == 0 && st.st_size > 0) {
        off_t keep = EndOfLastLine(reader, st.st_size);
        if (keep != st.st_size) {
            LogWarning(file.string(), ": a line cut short at the end is dropped");
            if (::ftruncate(fd, keep) != 0) LogWarning(file.string(), ": ", std::strerror(errno));
        }
    }
    if (reader >= 0) ::close(reader);
    // The old file is closed only once the new one is open, so a failed Open leaves the earlier
    // log in use.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    file_ = file;
    return true;
}

bool JsonLinesFile::Append(const nlohmann::ordered_json& object) {
    if (fd_ < 0) return false;
    // Invalid UTF-8 is replaced instead of throwing, and line breaks inside strings are escaped,
    // so the object stays on one line.
    std::string line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // The size before writing is the point a failed write is cut back to.
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return false;
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A half line would glue itself to the next one: take it back.
            LogWarning(file_.string(), ": ", std::strerror(errno));
            if (done > 0 && ::ftruncate(fd_, st.st_size) != 0)
                LogWarning(file_.string(), ": ", std::strerror(errno));
            return false;
        }
        done += size_t(n);
    }
    return true;
}

std::vector<nlohmann::json> JsonLinesFile::Read(const std::filesystem::path& file) {
    std::vector<nlohmann::json> out;
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        auto j = nlohmann::json::parse(text.begin() + long(start), text.begin() + long(nl), nullptr,
                                       false);
        // A line that fails to parse yields a discarded value, not an exception, and is skipped
        // here with non-objects.
        if (j.is_object()) out.push_back(std::move(j));
        start = nl + 1;
    }
    return out;
}

}  // namespace hr
