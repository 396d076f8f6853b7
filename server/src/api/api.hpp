#pragma once
// Routing of one request: the /v1 API, the stand-in services, and the error answers.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core.hpp"

namespace hoserush::server {

struct RequestView {
    const HttpRequest& raw;
    std::string path;                   // percent-decoded
    std::vector<std::string> segments;  // path split at "/", each percent-decoded
    std::map<std::string, std::string> query;
    std::string Header(const std::string& name) const;
};

// Thrown by the handlers and answered as a 4xx.
struct ApiError {
    int status;
    std::string code;
    std::string message;
};

// The request's body as a JSON object; throws the 400 answer.
Json ParseBody(const RequestView& request);
// A whole number from the query, `fallback` when absent; throws the 400 answer outside [min, max].
std::int64_t QueryInt(const RequestView& request, const char* name, std::int64_t fallback,
                      std::int64_t min, std::int64_t max);

HttpResponse JsonResponse(int status, const Json& body);
// 405 naming the method the path takes.
HttpResponse MethodNotAllowed(const std::string& allowed);
// Throws that 405 unless the request uses `allowed`.
void ExpectMethod(const RequestView& request, const char* allowed);
// 302 to `location`, never kept by a cache (a login's codes and states travel in it).
HttpResponse Redirect(const std::string& location);
HttpResponse ErrorResponse(int status, const std::string& code, const std::string& message);

HttpResponse Route(Core& core, const HttpRequest& request);
// The verdict on the head of a request whose body may be larger than max-body-bytes (a run's
// upload), before any of that body is read: 100 when it may come, else the request's answer.
HttpResponse AdmitLargeBody(Core& core, const HttpRequest& head);

// Where a request is handled when it comes over HTTP: reads on the serving thread that read it;
// writes, which wait for their group commit, and calls to outside services, which may wait for
// as long as the service takes, on pools of their own, so that neither holds up a read. A call
// of a function that changes is read on the serving thread and its transaction queued on the
// store's writer where the store has one (RouteQueued), else it goes to the writes' pool.
enum class Lane { Serving, Writes, Outside, Commit };
Lane LaneOf(const HttpRequest& request);

// Route for a Commit request on a store that queues writes: everything before the transaction
// here, the transaction queued; `answer` is called once, here or on the thread that committed.
// With `may_wait` false nothing here waits for the store: a request whose ticket this instance
// has not seen, or one that would settle the day's tournaments first, is left alone (false,
// `answer` not called) for a thread that may wait.
bool RouteQueued(Core& core, const HttpRequest& request, std::function<void(HttpResponse)> answer,
                 bool may_wait);

// 429 with Retry-After; `what` says what there was too much of ("Too many logins").
HttpResponse RateLimitedResponse(std::chrono::nanoseconds wait, const std::string& what);
// Counts the request against its address's bucket and throws the 429 answer when it is empty.
// An in-process request (no address) is the embedding game itself and is not counted.
void LimitAddress(Core& core, RateLimiter& limiter, const RateLimit& limit,
                  const RequestView& request, const std::string& what);
// The player behind the session ticket, counted against the player's call limit; throws the
// 401 or 429 answer.
std::string TicketPlayer(Core& core, const RequestView& request);

// The operator, by the key whose hash `admin-key-sha256` holds; the right key and wrong ones are
// counted apart, per address. Without that setting the operator's reads do not exist: throws the
// 404, 401 or 429.
void RequireOperator(Core& core, const RequestView& request);

// The request's Idempotency-Key, or empty; throws the 400 answer for one that cannot be a key. A
// client sends a fresh one with every call that changes money, scores or enrolment, and the same
// one when it sends that call again.
std::string IdempotencyKey(const RequestView& request);
// The first answer to a repeated request, as it was sent then.
HttpResponse Replayed(const std::string& body);
// The player's "SR" (sats withdrawn today), "BTC" and "ZLR", as a login answers them.
Json VirtualCurrency(Tx& tx, const std::string& player, TimePoint now);

// The stand-in services; nullopt when the path is none of theirs.
std::optional<HttpResponse> RouteStandIns(Core& core, const RequestView& request);

}  // namespace hoserush::server
