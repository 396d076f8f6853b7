/*
 * Makes each call on a libcurl handle of its own and gathers the answer through two callbacks,
 * OnHeader and OnBody, into a Received on Send's stack. The constructor checks the timeouts and
 * starts libcurl, so a client that exists is ready to send. Send returns 4xx and 5xx answers like
 * a 200 and throws HttpClientError when there is no usable answer. Calls share only the options,
 * which Send reads and does not change.
 */
#include "providers/http_client.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace hoserush::server {
namespace {

// If the start throws, the flag stays unset and the next client constructed tries again.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw HttpClientError("libcurl could not start");
    });
}

// State of one transfer, handed to both callbacks as their user pointer; cap limits the body only,
// not the headers.
struct Received {
    HttpResponse response;
    std::size_t cap = 0;
    bool too_large = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<Received*>(user);
    std::size_t n = size * count;
    // With a cap of 1000 and 900 bytes held, a chunk of 100 still fits and one of 101 ends the
    // call. The test comes before the append, so the body does not grow past the cap.
    if (r->response.body.size() + n > r->cap) {
        r->too_large = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    r->response.body.append(data, n);
    return n;
}

std::string Trim(std::string s) {
    auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// libcurl calls this once per header line, the status line and the closing blank line included.
// Returning anything but n would abort the transfer, so a line that is no header is skipped.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* r = static_cast<Received*>(user);
    std::size_t n = size * count;
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        r->response.headers.clear();  // a 100 Continue's headers are not the answer's
        return n;
    }
    auto colon = line.find(':');
    // The split is at the first colon, so a value may hold colons itself.
    if (colon != std::string::npos && colon > 0)
        r->response.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    return n;
}

bool HasLineBreak(const std::string& s) {
    return s.find_first_of("\r\n") != std::string::npos;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string OriginOf(const std::string& url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos) return "(not an absolute URL)";
    // The search starts behind "://", whose slashes would otherwise end the origin at once.
    // Without a path, end is npos and substr keeps the whole text.
    auto end = url.find_first_of("/?#", scheme_end + 3);
    std::string origin = url.substr(0, end);
    // user:password@ never reaches a log line.
    auto at = origin.rfind('@');
    // From user:pw@host:8080 this keeps host:8080. Taking the last @ also removes a password that
    // contains one.
    if (at != std::string::npos) origin = origin.substr(0, scheme_end + 3) + origin.substr(at + 1);
    return origin;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
    // libcurl reads a total timeout of 0 as no limit, so zero is refused along with negative
    // values.
    if (options_.timeout.count() <= 0 || options_.connect_timeout.count() <= 0)
        throw std::invalid_argument("the HTTP client's timeouts must be positive");
    InitCurlOnce();
}

HttpResponse HttpClient::Send(const std::string& method, const std::string& url,
                              const std::vector<std::pair<std::string, std::string>>& headers,
                              const std::string& body, const std::string& content_type) const {
    const std::string origin = OriginOf(url);
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        throw HttpClientError("not an http or https address: " + origin);
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) throw HttpClientError("libcurl could not make a handle");
    CURL* c = easy.get();

    // A header value with a line break would smuggle in headers of its own (a player's wallet
    // token goes into one).
    std::unique_ptr<curl_slist, ListDeleter> list;
    // curl_slist_append returns the list's head, usually the pointer already held. It is released
    // before the reset, which would otherwise free the list it is about to keep; on failure the
    // old list is still owned and freed.
    auto add = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (!next) throw HttpClientError("out of memory for the headers");
        list.release();
        list.reset(next);
    };
    for (const auto& [name, value] : headers) {
        // A colon in a name would move the split: "A:B" with value "c" would be read as header A
        // with value "B: c".
        if (name.empty() || HasLineBreak(name) || HasLineBreak(value) ||
            name.find(':') != std::string::npos)
            throw HttpClientError("a header of the call to " + origin + " is malformed");
        add(name + ": " + value);
    }
    if (!content_type.empty()) {
        if (HasLineBreak(content_type)) throw HttpClientError("malformed content type");
        add("Content-Type: " + content_type);
    }
    add("Expect:");  // no 100-continue round trip for a small body

    Received received;
    received.cap = options_.max_answer_bytes;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);  // timeouts without SIGALRM, safe in threads
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(options_.connect_timeout.count()));
    // This stops an answer whose announced length is too large before its body is read; OnBody
    // catches those that announce none.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(options_.max_answer_bytes));
    // libcurl keeps the pointer and makes no copy, so the list must live until the transfer ends.
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &received);
    if (method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else {
        // The explicit size lets a body with zero bytes go out whole. POSTFIELDS is not copied
        // either, and it sets the method to POST, so other verbs only replace the word in the
        // request line. A GET ignores body.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        if (method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode code = curl_easy_perform(c);
    // Checked before the general error, because OnBody's stop arrives as a write error and would
    // be reported as no answer.
    if (received.too_large || code == CURLE_FILESIZE_EXCEEDED)
        throw HttpClientError("the answer of " + origin + " is larger than " +
                              std::to_string(options_.max_answer_bytes) + " bytes");
    if (code != CURLE_OK)
        throw HttpClientError("no answer from " + origin + ": " + curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 300 && status < 400)
        throw HttpClientError(origin + " answered with a redirect, which is not followed");
    received.response.status = static_cast<int>(status);
    return std::move(received.response);
}

}  // namespace hoserush::server
