#include "web/web_root.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "text.hpp"

namespace hoserush::server {
namespace {

// Only this origin, and WebAssembly compiled from what it serves. No worker of any kind, so no
// service worker either: a page kept by one would outlive a fix of the server or the build.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'self'";
constexpr const char* kPage = "index.html";
// A hashed name is a new name for new content: kept for good. Anything else (the page first of
// all) is asked about each time, which its ETag makes a 304 when nothing changed.
constexpr const char* kKeptForGood = "public, max-age=31536000, immutable";
constexpr const char* kAskEachTime = "no-cache";

struct TypeEntry {
    std::string_view extension, type;
};
constexpr TypeEntry kTypes[] = {
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"wasm", "application/wasm"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "application/xml"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff2", "font/woff2"},
    {"woff", "font/woff"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"ogg", "audio/ogg"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"gz", "application/gzip"},
};

// The encoded copies a build may put beside a file, best first.
struct Variant {
    std::string_view coding, extension;
};
constexpr Variant kVariants[] = {{"br", ".br"}, {"gzip", ".gz"}};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Calls `each` with every trimmed element of a comma-separated header list.
template <class Each>
void ForEachElement(std::string_view list, Each&& each) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        each(Trim(list.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
}

// The q a client's Accept-Encoding gives `coding`: its own entry's, else that of "*", else 0.
double Quality(std::string_view accept, std::string_view coding) {
    double own = -1, any = -1;
    ForEachElement(accept, [&](std::string_view element) {
        const std::size_t semicolon = element.find(';');
        const std::string_view name = Trim(element.substr(0, semicolon));
        double q = 1;
        for (std::string_view params = semicolon == std::string_view::npos
                                           ? std::string_view()
                                           : element.substr(semicolon + 1);
             !params.empty();) {
            const std::size_t next = params.find(';');
            const std::string_view param = Trim(params.substr(0, next));
            if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
                const char* first = param.data() + 2;
                const char* last = param.data() + param.size();
                if (std::from_chars(first, last, q).ptr != last || q < 0 || q > 1) q = 0;
            }
            if (next == std::string_view::npos) break;
            params.remove_prefix(next + 1);
        }
        if (EqualsIgnoreCase(name, coding) ||
            (coding == "gzip" && EqualsIgnoreCase(name, "x-gzip")))
            own = q;
        else if (name == "*")
            any = q;
    });
    return own >= 0 ? own : any >= 0 ? any : 0;
}

bool EtagMatches(std::string_view if_none_match, const std::string& etag) {
    bool match = false;
    ForEachElement(if_none_match, [&](std::string_view tag) {
        if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
        match = match || tag == "*" || tag == etag;
    });
    return match;
}

// One segment of a path below the root: never "." or "..", never hidden, never a NUL (the end
// of the name for the kernel) or a "/" that came escaped.
bool Servable(const std::string& segment) {
    return !segment.empty() && segment.front() != '.' && segment.find('\0') == std::string::npos &&
           segment.find('/') == std::string::npos;
}

// What the kernel says when the path names nothing below the root: not there, a file where a
// folder should be, or a way out of the root (EXDEV: ".." past it, an absolute symlink, a
// relative one that leaves it).
bool NotThere(int error) {
    return error == ENOENT || error == ENOTDIR || error == EXDEV || error == ELOOP ||
           error == ENAMETOOLONG || error == ENXIO;
}

[[noreturn]] void Unreadable(const std::string& path, int error) {
    throw std::runtime_error("the web root's " + path + " cannot be read: " + std::strerror(error));
}

// The regular file at `path` below the folder `root`, its status in `st`; none when there is no
// such file there.
Fd OpenRegular(int root, const std::string& path, struct stat& st) {
    open_how how{};
    // Non-blocking, so that a FIFO someone left in the root cannot hold a serving thread in
    // open(); it is no regular file and is passed over below.
    how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    Fd fd(static_cast<int>(::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how)));
    if (!fd) {
        if (NotThere(errno)) return fd;
        Unreadable(path, errno);
    }
    if (::fstat(fd.get(), &st) != 0) Unreadable(path, errno);
    if (!S_ISREG(st.st_mode)) return Fd(-1);
    return fd;
}

std::string ReadAll(const Fd& fd, const struct stat& st, const std::string& path) {
    std::string body(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < body.size()) {
        const ssize_t n =
            ::pread(fd.get(), body.data() + got, body.size() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            Unreadable(path, errno);
        }
        if (n == 0) break;  // cut short while a rebuild rewrites it: what is there now
        got += static_cast<std::size_t>(n);
    }
    body.resize(got);
    return body;
}

// From the file's modification time and size (as nginx makes its own), so it changes with every
// rebuild of the file; the encoding keeps each variant's tag its own.
std::string EtagOf(const struct stat& st, std::string_view coding) {
    const auto ns = static_cast<unsigned long long>(st.st_mtim.tv_sec) * 1000000000ULL +
                    static_cast<unsigned long long>(st.st_mtim.tv_nsec);
    char text[64];
    std::snprintf(text, sizeof text, "%llx-%llx", ns, static_cast<unsigned long long>(st.st_size));
    std::string etag = "\"" + std::string(text);
    if (!coding.empty()) etag += "-" + std::string(coding);
    return etag + "\"";
}

}  // namespace

bool IsHashedName(std::string_view name) {
    const std::size_t first_dot = name.find('.');
    const std::size_t last_dot = name.rfind('.');
    if (first_dot == 0 || first_dot == std::string_view::npos || first_dot == last_dot)
        return false;
    // The parts between the stem and the last extension.
    std::string_view middle = name.substr(first_dot + 1, last_dot - first_dot - 1);
    bool hashed = false;
    for (;;) {
        const std::size_t dot = middle.find('.');
        const std::string_view part = middle.substr(0, dot);
        hashed = hashed || (part.size() >= 8 && part.size() <= 64 &&
                            part.find_first_not_of("0123456789abcdef") == std::string_view::npos);
        if (dot == std::string_view::npos) return hashed;
        middle.remove_prefix(dot + 1);
    }
}

std::string_view ContentTypeOf(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const std::string_view extension = name.substr(dot + 1);
        for (const TypeEntry& t : kTypes)
            if (EqualsIgnoreCase(extension, t.extension)) return t.type;
    }
    return "application/octet-stream";
}

std::optional<HttpResponse> ServeWebFile(const std::string& root, const WebFileRequest& request) {
    const std::vector<std::string>& segments = request.segments;
    std::string path;
    if (segments.size() == 1 && segments[0].empty()) {
        path = kPage;
    } else {
        for (const std::string& segment : segments) {
            if (!Servable(segment)) return std::nullopt;
            if (!path.empty()) path += '/';
            path += segment;
        }
    }
    // The root opened afresh each time: a folder put in its place (a rebuild, a symlink turned
    // to a new release) is what the next request reads.
    Fd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        if (NotThere(errno)) return std::nullopt;
        Unreadable("folder", errno);
    }
    struct stat st {};
    Fd file = OpenRegular(dir.get(), path, st);
    if (!file) return std::nullopt;

    std::string_view coding;
    bool encoded_beside = false;
    double best = 0;
    for (const Variant& v : kVariants) {
        struct stat vst {};
        Fd encoded = OpenRegular(dir.get(), path + std::string(v.extension), vst);
        if (!encoded) continue;
        encoded_beside = true;
        const double q = Quality(request.accept_encoding, v.coding);
        if (q > best) {
            best = q;
            coding = v.coding;
            file = std::move(encoded);
            st = vst;
        }
    }

    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    HttpResponse r;
    r.headers.emplace_back("Content-Type", std::string(ContentTypeOf(name)));
    if (!coding.empty()) r.headers.emplace_back("Content-Encoding", std::string(coding));
    if (encoded_beside) r.headers.emplace_back("Vary", "Accept-Encoding");
    const std::string etag = EtagOf(st, coding);
    r.headers.emplace_back("ETag", etag);
    r.headers.emplace_back("Cache-Control", IsHashedName(name) ? kKeptForGood : kAskEachTime);
    r.headers.emplace_back("Content-Security-Policy", kPolicy);
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    if (!request.if_none_match.empty() && EtagMatches(request.if_none_match, etag)) {
        r.status = 304;
        return r;
    }
    r.body = ReadAll(file, st, path);
    return r;
}

}  // namespace hoserush::server
