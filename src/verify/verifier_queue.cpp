/*
 * Claims queued runs from the server over HTTP, has each recipe played by the replay function
 * given at construction, and posts back a score or a refusal. Run loops over VerifyOne, which
 * makes one claim, one replay and one report through Post. An Answer with status 0 means that no
 * HTTP answer came, and its error then says why. A refused claim can leave a rest time in wait_,
 * which Run uses for its next pause and then clears. Post changes no member; VerifyOne and Run
 * both touch wait_ without a lock, so one object belongs to one thread.
 */
#include "verify/verifier_queue.hpp"

#include <curl/curl.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "hoserush/json_bounds.hpp"

namespace hr::verify {
namespace {

// libcurl may deliver a body in several pieces, so each is appended; returning less than it handed
// over would abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The Retry-After of a refused claim: a verifier told to rest asks again when it may.
std::size_t KeepRetryAfter(char* data, std::size_t size, std::size_t count, void* out) {
    // libcurl's header data has no terminating zero, and strtol needs one, hence the copy.
    // "Retry-After: 30" gives 30; the date form of the header starts with a letter, gives 0 and so
    // asks for no extra rest.
    const std::string line(data, size * count);
    const std::string name = "retry-after:";
    if (line.size() > name.size()) {
        std::string head = line.substr(0, name.size());
        for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (head == name)
            *static_cast<long*>(out) = std::strtol(line.c_str() + name.size(), nullptr, 10);
    }
    return size * count;
}

// The prefix is the one FirstLine in replay_child.cpp strips from a child's complaint, so the two
// texts must stay the same.
void Say(const std::string& line) {
    std::fprintf(stderr, "hoserush-verify: %s\n", line.c_str());
}

}  // namespace

bool ValidVerifierName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != '+') return false;
    return true;
}

std::string DefaultVerifierName() {
    char host[256] = "verifier";
    gethostname(host, sizeof host - 1);
    host[sizeof host - 1] = '\0';
    const std::string pid = "-" + std::to_string(getpid());
    std::string name;
    // The host is cut, never the pid, which tells processes on one host apart. With "-12345" at
    // most 58 characters of host fit, 64 in all, and other characters become '-', so the result
    // passes ValidVerifierName.
    for (const char* c = host; *c && name.size() + pid.size() < 64; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) || *c == '.' ? *c : '-';
    return name + pid;
}

VerifierQueue::VerifierQueue(QueueOptions options, Replayer replay)
    : options_(std::move(options)), replay_(std::move(replay)) {}

VerifierQueue::Answer VerifierQueue::Post(const std::string& path,
                                          const nlohmann::json& body) const {
    Answer answer;
    CURL* curl = curl_easy_init();
    if (!curl) {
        answer.error = "libcurl did not start";
        return answer;
    }
    const std::string url = options_.server + path;
    const std::string text = body.dump();
    const std::string auth = "Authorization: Bearer " + options_.adminKey;
    curl_slist* headers = curl_slist_append(nullptr, auth.c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps only this pointer and does not copy the text, so `text` must outlive
    // curl_easy_perform. The header list too is freed only after the call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(text.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, KeepRetryAfter);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.retryAfter);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(options_.timeout.count() * 1000));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The key goes only where it was sent: no redirect is followed.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    CURLcode rc = curl_easy_perform(curl);
    // A 4xx or 5xx answer is still CURLE_OK here, with its status and body kept for the caller.
    // Only a failed transfer leaves status at 0.
    if (rc == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    else
        answer.error = curl_easy_strerror(rc);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

std::optional<VerifierQueue::Done> VerifierQueue::VerifyOne() {
    Answer claim =
        Post("/v1/verifier/claim", {{"build", options_.build}, {"verifier", options_.verifier}});
    if (claim.status == 204) return std::nullopt;
    if (claim.status != 200) {
        std::string why;
        // A refusal's body need not be JSON: whatever cannot be read becomes a null value, and the
        // log line then goes without a message.
        const auto refusal = hoserush::ReadBoundedJson(claim.body, why).value_or(nlohmann::json());
        const std::string message =
            refusal.is_object() && refusal.contains("message") && refusal["message"].is_string()
                ? ": " + refusal["message"].get<std::string>()
                : "";
        Say(claim.status ? "the claim was answered " + std::to_string(claim.status) + message
                         : "the server did not answer the claim: " + claim.error);
        // Capped at an hour: a Retry-After of 7200 rests 3600 s. Zero, or the -1 of a missing
        // header, leaves the normal idle wait.
        if (claim.retryAfter > 0) wait_ = std::chrono::seconds(std::min(claim.retryAfter, 3600L));
        return std::nullopt;
    }
    // Read with the bounds of any recipe: a recipe nested deep enough to break the walk that
    // copies it must not take the verifier down with it.
    std::string reason;
    const nlohmann::json run =
        hoserush::ReadBoundedJson(claim.body, reason).value_or(nlohmann::json());
    // Without an id there is nothing to report to, so such an answer is dropped and counts as
    // nothing done.
    if (!run.is_object() || !run.contains("run_id") || !run["run_id"].is_string()) {
        Say(reason.empty() ? "the claim's answer is not a run" : "the claim's answer " + reason);
        return std::nullopt;
    }
    const std::string id = run["run_id"].get<std::string>();
    Verdict verdict;
    // A missing recipe becomes null and fails the object test below, so the run is reported as
    // refused instead of being left to its lease.
    const nlohmann::json& recipe = run.contains("recipe") ? run["recipe"] : nlohmann::json();
    // Played only with the server's seed: a recipe cannot pick its own luck.
    if (!recipe.is_object() || !recipe.contains("seed") || recipe["seed"] != run["seed"])
        verdict.refusal = "the recipe's seed is not the run's";
    else
        verdict = replay_(recipe);
    if (!verdict.failure.empty()) {
        // Not the recipe's doing: its lease runs out and another verifier plays it.
        Say("run " + id + " was not played: " + verdict.failure);
        return Done{id, "unreported"};
    }
    nlohmann::json report{{"verifier", options_.verifier}};
    if (verdict.score)
        report["replayed"] = *verdict.score;
    else
        report["refused"] = verdict.refusal.empty() ? "the replay gave no score" : verdict.refusal;
    Answer done = Post("/v1/verifier/runs/" + id, report);
    // The lease went to someone else while this replay was running, so its result is dropped and
    // not sent again.
    if (done.status == 409) return Done{id, "lost"};
    if (done.status != 200) {
        // The lease runs out and another verifier takes the run up.
        Say("the report of run " + id +
            " was not taken: " + (done.status ? std::to_string(done.status) : done.error));
        return Done{id, "unreported"};
    }
    // The report was already accepted with 200, so an unreadable body only leaves the status
    // empty; the run still counts as done.
    const nlohmann::json after =
        hoserush::ReadBoundedJson(done.body, reason).value_or(nlohmann::json());
    std::string status = after.is_object() ? after.value("status", "") : "";
    return Done{id, status};
}

// `stop` is asked between runs and between naps, not during VerifyOne, so a run once claimed is
// played and its report attempted before the loop ends.
void VerifierQueue::Run(const std::function<bool()>& stop, bool untilEmpty) {
    while (!stop()) {
        auto done = VerifyOne();
        if (done) {
            Say("run " + done->runId + ": " + done->status);
            continue;
        }
        // VerifyOne also gives nullopt for a refused or unanswered claim, so `untilEmpty` ends the
        // loop on those as well as on an empty queue.
        if (untilEmpty) return;
        // A verifier told to rest waits it out, yet stops as soon as it is asked to.
        const auto until = std::chrono::steady_clock::now() +
                           std::max<std::chrono::milliseconds>(options_.idle, wait_);
        wait_ = {};
        // Sleeps in slices of at most `idle`, so a stop is noticed within about that time: a rest
        // of 2500 ms with an idle of 1000 takes naps of 1000, 1000 and about 500. Rounding up
        // keeps the last slice from becoming a 0 ms nap that spins.
        while (!stop() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(
                options_.idle, std::chrono::ceil<std::chrono::milliseconds>(
                                   until - std::chrono::steady_clock::now())));
    }
}

}  // namespace hr::verify
