/*
 * Carries out HTTP requests on one background thread through libcurl's multi interface. Start
 * queues a request and wakes the worker, which makes a Transfer of it and drives all running
 * transfers together. Each completed transfer becomes a response in a finished list, which Collect
 * empties. The mutex guards just the two lists that pass between caller and worker. The destructor
 * joins the worker before it frees the multi handle.
 */
#include "platform/curl_transport.hpp"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace hr {

namespace {

using Clock = std::chrono::steady_clock;

void GlobalInit() {
    // Several transports may be created in one process, but the library is set up once, before the
    // first multi handle.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
    uint64_t id = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    HttpResponse response;
    std::function<void(HttpResponse&)> prepare;
    std::size_t limit = 0;
    bool tooLarge = false;
    Clock::time_point started;

    ~Transfer() {
        // The easy handle goes first, because curl refers to the header list without copying it.
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Checked before appending, so the body never exceeds the limit: with a limit of 100 and 90
    // bytes held, 10 more are taken and 11 are refused. The flag lets FailureOf tell this write
    // error from others.
    if (t->response.body.size() + n > t->limit) {
        t->tooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    t->response.body.append(data, n);
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // curl passes one header line at a time, with a length and no promised terminating zero.
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        t->response.headers.clear();  // a new block of headers (after "100 Continue")
        return n;
    }
    std::size_t colon = line.find(':');
    // The blank line that closes a block of headers ends up here and is skipped.
    if (colon == std::string_view::npos) return n;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return n;
}

// What each curl result means for the game; anything not listed is `Other`.
HttpFailure FailureOf(CURLcode code, long status, bool tooLarge) {
    static const std::map<CURLcode, HttpFailure> kKinds{
        {CURLE_OK, HttpFailure::None},
        {CURLE_COULDNT_RESOLVE_HOST, HttpFailure::Unreachable},
        {CURLE_COULDNT_RESOLVE_PROXY, HttpFailure::Unreachable},
        {CURLE_COULDNT_CONNECT, HttpFailure::Unreachable},
        {CURLE_OPERATION_TIMEDOUT, HttpFailure::Timeout},
        {CURLE_GOT_NOTHING, HttpFailure::Dropped},
        {CURLE_SEND_ERROR, HttpFailure::Dropped},
        {CURLE_RECV_ERROR, HttpFailure::Dropped},
        {CURLE_PEER_FAILED_VERIFICATION, HttpFailure::Tls},
        {CURLE_SSL_CONNECT_ERROR, HttpFailure::Tls},
        {CURLE_SSL_CERTPROBLEM, HttpFailure::Tls},
        {CURLE_SSL_CACERT_BADFILE, HttpFailure::Tls},
    };
    if (code == CURLE_WRITE_ERROR && tooLarge) return HttpFailure::TooLarge;
    auto it = kKinds.find(code);
    HttpFailure kind = it == kKinds.end() ? HttpFailure::Other : it->second;
    // Once a status came back the request was answered, if only in part: never sent again.
    if (kind == HttpFailure::Dropped && status != 0) return HttpFailure::Other;
    return kind;
}

}  // namespace

struct CurlTransport::Impl {
    HttpSettings settings;
    CURLM* multi = nullptr;
    std::thread worker;
    std::atomic<bool> stop{false};

    mutable std::mutex mutex;
    std::vector<std::pair<uint64_t, HttpRequest>> incoming;  // guarded by mutex
    std::vector<Answer> finished;                            // guarded by mutex

    // Keyed by the easy handle because that is how curl names a completed transfer. The unique_ptr
    // keeps each Transfer at a fixed address, which the callbacks hold as a raw pointer.
    std::map<CURL*, std::unique_ptr<Transfer>> running;  // worker thread only

    void Run();
    void Refuse(uint64_t id, HttpRequest& request, std::string why);
    void Begin(uint64_t id, HttpRequest& request);
    void Finish(CURL* easy, CURLcode code);
};

void CurlTransport::Impl::Refuse(uint64_t id, HttpRequest& request, std::string why) {
    HttpResponse r;
    r.failure = HttpFailure::Other;
    r.error = std::move(why);
    // A refused request still gets its `prepare` call and an answer under its id, as a failed
    // transfer would. The callback runs before the lock is taken, so it does not hold up callers.
    if (request.prepare) request.prepare(r);
    std::lock_guard lock(mutex);
    finished.emplace_back(id, std::move(r));
}

void CurlTransport::Impl::Begin(uint64_t id, HttpRequest& request) {
    if (!HeadersSafe(request.headers))
        return Refuse(id, request, "a header name or value is malformed");
    auto t = std::make_unique<Transfer>();
    t->id = id;
    t->prepare = std::move(request.prepare);
    t->limit = settings.maxAnswerBytes;
    t->started = Clock::now();
    t->easy = curl_easy_init();
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which does not go well with threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Redirects are not followed: a 3xx answer is handed back like any other.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(settings.connectTimeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, long(settings.totalTimeout.count()));
    curl_easy_setopt(e, CURLOPT_USERAGENT, "hoserush");
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    switch (request.method) {
        case HttpMethod::Get:
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
            break;
        case HttpMethod::Put:
            // Changes only the verb; the body is then set up exactly as for POST.
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
            [[fallthrough]];
        case HttpMethod::Post:
            // The size must be set before the copy is made. Without it curl would measure the body
            // as a C string and cut it at the first zero byte. A copy is needed because the
            // request is gone before the transfer ends.
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
            curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
            break;
    }
    // Without this curl waits for "100 Continue" before a larger body.
    t->headers = curl_slist_append(t->headers, "Expect:");
    for (const auto& [name, value] : request.headers)
        t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    curl_multi_add_handle(multi, e);
    running.emplace(e, std::move(t));
}

void CurlTransport::Impl::Finish(CURL* easy, CURLcode code) {
    auto it = running.find(easy);
    if (it == running.end()) return;
    // Ownership moves to this function, so erasing the entry does not free the handle. It is freed
    // on return, after it has left the multi handle.
    std::unique_ptr<Transfer> t = std::move(it->second);
    running.erase(it);
    curl_multi_remove_handle(multi, easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    HttpResponse& r = t->response;
    r.failure = FailureOf(code, status, t->tooLarge);
    r.seconds = std::chrono::duration<double>(Clock::now() - t->started).count();
    if (r.answered()) {
        r.status = int(status);
    } else {
        // curl's fixed texts only: its detailed buffer may name the address.
        r.status = 0;
        r.error = r.failure == HttpFailure::TooLarge
                      ? "the answer is larger than " + std::to_string(t->limit) + " bytes"
                      : curl_easy_strerror(code);
        r.body.clear();
    }
    // Runs on the worker thread, outside the lock, once status, error and body are settled. What
    // it changes in the response is what Collect returns.
    if (t->prepare) t->prepare(r);
    std::lock_guard lock(mutex);
    finished.emplace_back(t->id, std::move(r));
}

void CurlTransport::Impl::Run() {
    while (!stop.load()) {
        std::vector<std::pair<uint64_t, HttpRequest>> taken;
        {
            std::lock_guard lock(mutex);
            // Swapping keeps the lock short, so Start does not wait while transfers are being set
            // up.
            taken.swap(incoming);
        }
        for (auto& [id, request] : taken) Begin(id, request);
        int active = 0;
        curl_multi_perform(multi, &active);
        int left = 0;
        // Finish gets copies of the handle and result, since the message itself is no longer valid
        // once the handle is removed.
        while (CURLMsg* msg = curl_multi_info_read(multi, &left))
            if (msg->msg == CURLMSG_DONE) Finish(msg->easy_handle, msg->data.result);
        // Sleeps until a socket is ready, a wakeup arrives or a second passes. A wakeup sent just
        // before this call still ends it at once, so a request queued after the swap is not left
        // waiting.
        curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Transfers still running at shutdown are dropped with no answer and no `prepare` call. They
    // leave the multi handle before their own handles are freed.
    for (auto& [easy, t] : running) curl_multi_remove_handle(multi, easy);
    running.clear();
}

CurlTransport::CurlTransport(HttpSettings settings) : impl_(std::make_unique<Impl>()) {
    GlobalInit();
    impl_->settings = settings;
    impl_->multi = curl_multi_init();
    // Started last, as the worker reads the settings and the multi handle straight away. Its raw
    // pointer stays valid because the destructor joins before impl_ is released.
    impl_->worker = std::thread([impl = impl_.get()] { impl->Run(); });
}

CurlTransport::~CurlTransport() {
    // The flag is set before the wakeup, so the woken worker sees it and leaves its loop.
    impl_->stop.store(true);
    curl_multi_wakeup(impl_->multi);
    impl_->worker.join();
    curl_multi_cleanup(impl_->multi);
}

void CurlTransport::Start(uint64_t id, HttpRequest request) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->incoming.emplace_back(id, std::move(request));
    }
    curl_multi_wakeup(impl_->multi);
}

std::vector<Transport::Answer> CurlTransport::Collect() {
    std::lock_guard lock(impl_->mutex);
    // Leaves the list empty, so each answer is handed out once, in order of completion.
    return std::exchange(impl_->finished, {});
}

std::size_t CurlTransport::Waiting() const {
    std::lock_guard lock(impl_->mutex);
    // Counts answers ready for Collect, not requests still queued or running.
    return impl_->finished.size();
}

}  // namespace hr
