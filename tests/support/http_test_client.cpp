/*
 * Makes blocking HTTP calls through one libcurl easy handle per client and hands back either the
 * answer or the reason there is none. The verb methods only arrange their arguments for Send,
 * which sets the handle up anew, runs the transfer and collects body and headers through two
 * callbacks. The setters take the mutex that Send holds for its whole run, so a change made during
 * a call waits and applies to the next one. An error status such as 404 still counts as an answer;
 * only a failed transfer gives an error.
 */
#include "http_test_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>

namespace hrtest {

namespace {

// Line ends and spaces go from the back but only spaces from the front, so " text/html\r\n" gives
// "text/html"; a text of blanks gives an empty one.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    std::size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : text.substr(start);
}

// A body may come in several pieces, so each is appended. The data has no closing zero, hence the
// explicit length, and returning any other count would make curl abort the transfer.
size_t KeepBody(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Each header line as it comes; a status line starts the headers afresh (after a 100 Continue).
size_t KeepHeader(char* data, size_t size, size_t count, void* out) {
    auto* headers = static_cast<Headers*>(out);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        headers->clear();
    } else if (std::size_t colon = line.find(':'); colon != std::string::npos) {
        // Only the first colon splits, so a value with colons of its own stays whole. A repeated
        // name adds another entry, and the blank line that ends the headers has no colon and is
        // skipped.
        headers->emplace(Trimmed(line.substr(0, colon)), Trimmed(line.substr(colon + 1)));
    }
    return size * count;
}

// Curl keeps only a pointer to this list, so the owner must live until the transfer is over; in
// Send it does, and every return path then frees the list.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void Add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// Two names are the same when neither sorts before the other, which keeps this in step with the
// map's own ordering.
bool SameName(const std::string& a, const std::string& b) {
    return !HeaderNameLess{}(a, b) && !HeaderNameLess{}(b, a);
}

}  // namespace

bool HeaderNameLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        // The casts matter: tolower is undefined for a negative char other than EOF.
        return std::tolower(static_cast<unsigned char>(x)) <
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string HttpAnswer::Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

HttpTestClient::HttpTestClient(std::string origin) : origin_(std::move(origin)) {
    // A failed initialisation is remembered as well, so every later client throws too.
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;  // once, safely
    curl_ = ready ? curl_easy_init() : nullptr;
    if (!curl_) throw std::runtime_error("libcurl could not make a handle");
}

HttpTestClient::HttpTestClient(const std::string& host, int port)
    : HttpTestClient("http://" + host + ":" + std::to_string(port)) {}

HttpTestClient::~HttpTestClient() {
    curl_easy_cleanup(static_cast<CURL*>(curl_));
}

void HttpTestClient::SetTimeout(std::chrono::milliseconds most) {
    std::lock_guard lock(mutex_);
    timeout_ = most;
}

void HttpTestClient::SetLocalAddress(std::string address) {
    std::lock_guard lock(mutex_);
    local_ = std::move(address);
}

void HttpTestClient::SetCaFile(std::string path) {
    std::lock_guard lock(mutex_);
    ca_file_ = std::move(path);
}

HttpResult HttpTestClient::Get(const std::string& path, const Headers& headers) {
    return Send("GET", path, headers);
}

HttpResult HttpTestClient::Post(const std::string& path, const std::string& body,
                                const std::string& content_type) {
    return Send("POST", path, {}, body, content_type);
}

HttpResult HttpTestClient::Post(const std::string& path, const Headers& headers,
                                const std::string& body, const std::string& content_type) {
    return Send("POST", path, headers, body, content_type);
}

HttpResult HttpTestClient::Put(const std::string& path, const Headers& headers,
                               const std::string& body, const std::string& content_type) {
    return Send("PUT", path, headers, body, content_type);
}

HttpResult HttpTestClient::Delete(const std::string& path, const Headers& headers,
                                  const std::string& body, const std::string& content_type) {
    return Send("DELETE", path, headers, body, content_type);
}

HttpResult HttpTestClient::Send(const std::string& method, const std::string& path,
                                const Headers& headers, const std::string& body,
                                const std::string& content_type) {
    std::lock_guard lock(mutex_);
    CURL* curl = static_cast<CURL*>(curl_);
    curl_easy_reset(curl);  // keeps the open connection, forgets the last call's options
    const std::string url = origin_ + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its time-outs, which would not suit a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Curl reads zero as no limit at all.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeout_.count()));
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    if (!local_.empty()) curl_easy_setopt(curl, CURLOPT_INTERFACE, local_.c_str());
    if (!ca_file_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());

    HeaderList list;
    bool typed = false;
    for (const auto& [name, value] : headers) {
        list.Add(name + ": " + value);
        typed = typed || SameName(name, "Content-Type");
    }
    const bool sendsBody = method != "GET" && method != "HEAD";
    if (sendsBody) {
        // The body goes with the head: no "Expect: 100-continue" round, no form type made up.
        list.Add("Expect:");
        // A type among the caller's headers wins over content_type. With neither, the bare
        // "Content-Type:" tells curl to leave out the form type it would add itself.
        if (!typed)
            list.Add(content_type.empty() ? "Content-Type:" : "Content-Type: " + content_type);
        // Curl doesn't copy the body, which the caller's reference keeps alive through the
        // transfer. The explicit size lets zero bytes through.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
        // The body option has already made this a POST, so other methods only replace the word in
        // the request line.
        if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method == "HEAD") {
        // Without this curl would wait for a body that a HEAD answer never brings.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.list);

    HttpAnswer answer;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, KeepHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
    char why[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, why);

    CURLcode code = curl_easy_perform(curl);
    // The handle outlives this call but the buffer does not, so the pointer must be taken back.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    // Curl may leave the buffer empty, and then its general text for the code is used. Whatever
    // part of the answer had arrived is dropped.
    if (code != CURLE_OK) return HttpResult(std::string(why[0] ? why : curl_easy_strerror(code)));
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    answer.status = int(status);
    return HttpResult(std::move(answer));
}

std::string QueryEscape(const std::string& text) {
    // Curl allocates the escaped text, so curl_free has to release it once it is copied.
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, text.data(), int(text.size())), curl_free);
    return escaped ? std::string(escaped.get()) : std::string();
}

}  // namespace hrtest
