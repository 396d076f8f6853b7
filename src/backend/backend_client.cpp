/*
 * Turns the game's backend operations into HTTP requests and their JSON answers into typed
 * results. Nearly all go through Call, which builds the request, has the answer parsed off the
 * main thread and then runs one of the caller's two callbacks. LoginWithCustomId stores the
 * session ticket that later requests carry, so a login has to succeed before calls that need a
 * session. PutJson stands apart: it takes a full address and reports only a status.
 */
#include "backend/backend_client.hpp"

#include <cctype>
#include <cstdio>
#include <set>

#include "backend/json_fields.hpp"
#include "platform/log.hpp"

namespace hr {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

// A token that still exists but has no object counts as dead, so holding the token is not enough
// to call back.
bool Alive(const std::weak_ptr<ObjectToken>& owner) {
    auto token = owner.lock();
    return token && token->object;
}

// A path segment with everything but the unreserved characters escaped.
std::string EncodeSegment(std::string_view text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned: a negative char would be outside what isalnum accepts and
    // would index before kHex. A slash, 47 or 2 * 16 + 15, becomes %2F, and a letter of two UTF-8
    // bytes becomes two escapes.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// General texts are set first and the backend's own "error" and "message" are read over them. A
// 503 with an HTML page, which does not parse to an object, is thus reported as "http_503" with
// "The backend answered 503."
BackendError ErrorOf(const HttpResponse& r, const json& body) {
    BackendError e;
    if (!r.answered()) {
        e.error = HttpFailureName(r.failure);
        e.errorMessage = "The backend did not answer: " + r.error + ".";
        return e;
    }
    e.httpStatus = r.status;
    e.error = "http_" + std::to_string(r.status);
    e.errorMessage = "The backend answered " + std::to_string(r.status) + ".";
    // value() throws on JSON that is not an object, so this check must come before the two reads.
    if (body.is_object()) {
        ReadJson(body.value("error", json()), e.error);
        ReadJson(body.value("message", json()), e.errorMessage);
    }
    return e;
}

}  // namespace

// Slashes at the end are trimmed because every path starts with one: "host//" and "/v1/account"
// make "host/v1/account". PutJson also relies on this when it compares addresses.
BackendClient::BackendClient(HttpClient& http, std::string baseUrl)
    : http_(http), baseUrl_(std::move(baseUrl)) {
    while (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
}

// The first client stays: a second call logs an error, drops its own base address and returns the
// one in place, so references to it remain valid.
BackendClient& BackendClient::Install(Engine& engine, HttpClient& http, std::string baseUrl) {
    if (auto* existing = engine.system<BackendClient>()) {
        LogError("backend: a client is installed already; the new one is not used");
        return *existing;
    }
    return engine.AddSystem(std::make_unique<BackendClient>(http, std::move(baseUrl)));
}

BackendClient* BackendClient::Of(Engine& engine) {
    return engine.system<BackendClient>();
}

// Decides whether ExecuteFunction sends an idempotency key. Names are compared exactly, so
// "addPoint" is keyed and "AddPoint" is not; a new function that changes state must be added here
// or it goes out without a key.
bool BackendClient::ChangesState(std::string_view function) {
    static const std::set<std::string_view> kChanging{
        "createUser", "UpdateBalance",  "addPoint",        "subtractPoint",
        "withdraw",   "setsatRedeemed", "UpdateHighScore", "enrollTournament",
        "addZelnar",  "follow",         "RedeemReferral",  "UserWithdraw"};
    return kChanging.count(function) != 0;
}

namespace {

// What an answer was made into, off the main thread: a result, or why there is none.
template <class R>
struct Outcome {
    // Empty when the request failed or the answer was not JSON; error then holds the reason.
    std::optional<R> value;
    BackendError error;
    // Carries the fact over to the answer callback, which does the logging with the request's name
    // at hand.
    bool notJson = false;
};

// An answer's record of type R, filled by field name.
template <class R>
R Record(const json& answer) {
    R result;
    ReadJson(answer, result);
    return result;
}

// Gives nothing when the answer is not an object, the field cannot be read as text, or the text is
// not in the form ParseUtc accepts.
std::optional<std::chrono::sys_seconds> NextReset(const json& answer) {
    std::string text;
    if (answer.is_object() && ReadJson(answer.value("next_reset", json()), text))
        return ParseUtc(text);
    return std::nullopt;
}

// The ticket travels beside the result, not in it, so the client can store it without handing it
// to the caller.
struct LoginAnswer {
    std::string ticket;
    LoginResult result;
};

}  // namespace

// `read` runs in the request's prepare step, off the main thread, so it must work on the JSON and
// its own captures and not touch the client or game objects. `onAnswer` is called unchecked and
// must be set, while `onError` may be empty. One of the two runs per delivered answer.
template <class R>
void BackendClient::Call(const Object& owner, HttpMethod method, const std::string& path,
                         const std::optional<ordered_json>& body, bool keyed,
                         std::function<R(const json&)> read, std::function<void(const R&)> onAnswer,
                         Failure onError) {
    HttpRequest request;
    request.method = method;
    request.url = baseUrl_ + path;
    request.headers.emplace_back("Accept", "application/json");
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = body->dump();
    }
    // The ticket is taken as the request is built: before the first login there is no such header,
    // and a later login does not alter a request already handed over.
    if (!ticket_.empty()) request.headers.emplace_back("Authorization", "Bearer " + ticket_);
    // The key is made once per Call, so the same request sent again repeats it, while a second
    // Call counts as a new operation.
    if (keyed) request.headers.emplace_back("Idempotency-Key", NewIdempotencyKey());
    request.prepare = [read = std::move(read)](HttpResponse& r) {
        Outcome<R> out;
        // With exceptions off, a malformed body gives a discarded value instead of a throw.
        json parsed = r.answered() ? json::parse(r.body, nullptr, false) : json();
        // The status is judged before the parse, so a 502 with an HTML body is reported as
        // http_502 and not as an invalid answer.
        if (!r.ok()) {
            out.error = ErrorOf(r, parsed);
        } else if (parsed.is_discarded()) {
            out.notJson = true;
            out.error = {r.status, "invalid_answer", "The backend's answer is not JSON."};
        } else {
            out.value = read(parsed);
        }
        r.prepared = std::move(out);
        // Freed here rather than in the frame: nothing reads the raw answer after this.
        std::string().swap(r.body);
        // Swapping with an empty temporary gives the memory back, where clear() could keep the
        // capacity.
        HttpHeaders().swap(r.headers);
    };
    std::string what = std::string(HttpMethodName(method)) + " " + LoggablePath(path);
    http_.Send(owner, std::move(request),
               [what = std::move(what), onAnswer = std::move(onAnswer),
                onError = std::move(onError)](const HttpResponse& r) {
                   // The pointer form of any_cast gives null instead of throwing when the prepare
                   // step left no Outcome of this R. The type here must stay the same as the one
                   // stored there.
                   const auto* out = std::any_cast<Outcome<R>>(&r.prepared);
                   if (!out) {
                       LogError("backend: the answer to ", what, " was not read");
                       if (onError)
                           onError({r.status, "unread_answer", "The answer was not read."});
                       return;
                   }
                   if (out->notJson) LogWarning("backend: the answer to ", what, " is not JSON");
                   if (out->value)
                       onAnswer(*out->value);
                   else if (onError)
                       onError(out->error);
               });
}

// The request belongs to lifetime_ and not to the asker, so the ticket is stored even if the
// asking object is gone when the answer comes. The asker's token is held weakly and checked before
// either of its callbacks runs.
void BackendClient::LoginWithCustomId(const Object& owner, const CustomIdLoginRequest& request,
                                      Success<LoginResult> onSuccess, Failure onError) {
    std::weak_ptr<ObjectToken> asker = owner.Token();
    ordered_json body{{"custom_id", request.customId}, {"create_account", request.createAccount}};
    const bool wantCurrency = request.info.getUserVirtualCurrency;
    Failure failed = [asker, onError](const BackendError& e) {
        if (Alive(asker) && onError) onError(e);
    };
    Call<LoginAnswer>(
        lifetime_, HttpMethod::Post, "/v1/login/custom-id", body, false,
        [wantCurrency](const json& answer) {
            LoginAnswer a;
            if (answer.is_object()) ReadJson(answer.value("session_ticket", json()), a.ticket);
            ReadJson(answer, a.result);
            // The balances are filled only when the caller asked for them; otherwise this step
            // leaves the result's currency map alone.
            if (wantCurrency && answer.is_object())
                ReadJson(answer.value("virtual_currency", json()),
                         a.result.info.userVirtualCurrency);
            return a;
        },
        [this, asker, onSuccess, failed](const LoginAnswer& a) {
            // An answer without a ticket is treated as a failure even though its status was a
            // success, and ticket_ keeps its former value. The status is written as 200 because
            // LoginAnswer does not carry the real one.
            if (a.ticket.empty()) {
                LogWarning("backend: the login answer carries no session ticket");
                failed({200, "invalid_answer", "The login answer carries no session ticket."});
                return;
            }
            // Stored before onSuccess, so requests that the callback starts already carry the new
            // ticket.
            ticket_ = a.ticket;
            if (Alive(asker) && onSuccess) onSuccess(a.result);
        },
        failed);
}

void BackendClient::GetAccountInfo(const Object& owner, Success<AccountInfo> onSuccess,
                                   Failure onError) {
    Call<AccountInfo>(owner, HttpMethod::Get, "/v1/account", std::nullopt, false,
                      Record<AccountInfo>, std::move(onSuccess), std::move(onError));
}

void BackendClient::UpdateDisplayName(const Object& owner, const std::string& displayName,
                                      Success<DisplayNameResult> onSuccess, Failure onError) {
    Call<DisplayNameResult>(owner, HttpMethod::Put, "/v1/account/display-name",
                            ordered_json{{"display_name", displayName}}, false,
                            Record<DisplayNameResult>, std::move(onSuccess), std::move(onError));
}

void BackendClient::GetOlderPlayer(const Object& owner, Success<OlderPlayer> onSuccess,
                                   Failure onError) {
    Call<OlderPlayer>(owner, HttpMethod::Get, "/v1/account/recovery", std::nullopt, false,
                      Record<OlderPlayer>, std::move(onSuccess), std::move(onError));
}

void BackendClient::TakeOverPlayer(const Object& owner, const std::string& playerId,
                                   Success<OlderPlayer> onSuccess, Failure onError) {
    // Keyed: a take-over whose answer was lost is sent again and answered as the first.
    Call<OlderPlayer>(owner, HttpMethod::Post, "/v1/account/recovery",
                      ordered_json{{"player_id", playerId}}, true, Record<OlderPlayer>,
                      std::move(onSuccess), std::move(onError));
}

void BackendClient::UpdateStatistics(const Object& owner,
                                     const std::vector<StatisticValue>& statistics,
                                     Success<StatisticsResult> onSuccess, Failure onError) {
    // Made an array from the start, so that an empty list of statistics goes out as [] and not as
    // null. Each pair of name and value is appended as one object.
    ordered_json list = ordered_json::array();
    for (const auto& s : statistics) list.push_back({{"name", s.name}, {"value", s.value}});
    Call<StatisticsResult>(owner, HttpMethod::Post, "/v1/statistics",
                           ordered_json{{"statistics", list}}, true, Record<StatisticsResult>,
                           std::move(onSuccess), std::move(onError));
}

void BackendClient::StartTournamentRun(const Object& owner, Success<TournamentRunStart> onSuccess,
                                       Failure onError) {
    Call<TournamentRunStart>(owner, HttpMethod::Post, "/v1/tournament-runs", std::nullopt, false,
                             Record<TournamentRunStart>, std::move(onSuccess), std::move(onError));
}

void BackendClient::UploadTournamentRun(const Object& owner, const std::string& runId,
                                        std::int32_t score, const nlohmann::json& recipe,
                                        Success<TournamentRunUpload> onSuccess, Failure onError) {
    // Sent again after a lost answer, the same upload is answered alike: no key is needed.
    Call<TournamentRunUpload>(
        owner, HttpMethod::Post, "/v1/tournament-runs/" + EncodeSegment(runId) + "/upload",
        ordered_json{{"score", score}, {"recipe", recipe}}, false, Record<TournamentRunUpload>,
        std::move(onSuccess), std::move(onError));
}

void BackendClient::GetTournamentRuns(const Object& owner, int count,
                                      Success<TournamentRuns> onSuccess, Failure onError) {
    Call<TournamentRuns>(owner, HttpMethod::Get,
                         "/v1/tournament-runs?count=" + std::to_string(count), std::nullopt, false,
                         Record<TournamentRuns>, std::move(onSuccess), std::move(onError));
}

void BackendClient::GetRunRecipe(const Object& owner, const std::string& runId,
                                 Success<WatchedRunRecipe> onSuccess, Failure onError) {
    // The run id is escaped so that it stays one path segment: "a/b" is sent as "a%2Fb".
    Call<WatchedRunRecipe>(
        owner, HttpMethod::Get, "/v1/tournament-runs/" + EncodeSegment(runId) + "/recipe",
        std::nullopt, false,
        [](const json& answer) {
            auto result = Record<WatchedRunRecipe>(answer);
            // The recipe is copied over as raw JSON, apart from the fields Record fills. If the
            // key is missing, the result keeps what Record gave it.
            if (answer.is_object() && answer.contains("recipe")) result.recipe = answer["recipe"];
            return result;
        },
        std::move(onSuccess), std::move(onError));
}

// withDisplayNames is not sent to the backend: the names are removed from the entries after
// reading. For the statistic "High Score" with start 0 and count 10, the path ends in
// "High%20Score?start=0&count=10".
void BackendClient::GetLeaderboard(const Object& owner, const LeaderboardRequest& request,
                                   Success<LeaderboardResult> onSuccess, Failure onError) {
    const bool names = request.withDisplayNames;
    Call<LeaderboardResult>(
        owner, HttpMethod::Get,
        "/v1/leaderboards/" + EncodeSegment(request.statistic) +
            "?start=" + std::to_string(request.start) + "&count=" + std::to_string(request.count),
        std::nullopt, false,
        [names](const json& answer) {
            auto result = Record<LeaderboardResult>(answer);
            result.nextReset = NextReset(answer);
            if (!names)
                for (auto& e : result.entries) e.displayName.reset();
            return result;
        },
        std::move(onSuccess), std::move(onError));
}

// There is no start position in the address, only a count, and unlike GetLeaderboard this reader
// leaves the display names in place.
void BackendClient::GetLeaderboardAroundPlayer(const Object& owner,
                                               const AroundPlayerRequest& request,
                                               Success<LeaderboardResult> onSuccess,
                                               Failure onError) {
    Call<LeaderboardResult>(
        owner, HttpMethod::Get,
        "/v1/leaderboards/" + EncodeSegment(request.statistic) +
            "/around-me?count=" + std::to_string(request.count),
        std::nullopt, false,
        [](const json& answer) {
            auto result = Record<LeaderboardResult>(answer);
            result.nextReset = NextReset(answer);
            return result;
        },
        std::move(onSuccess), std::move(onError));
}

void BackendClient::GetUserInventory(const Object& owner, Success<InventoryResult> onSuccess,
                                     Failure onError) {
    Call<InventoryResult>(owner, HttpMethod::Get, "/v1/inventory", std::nullopt, false,
                          Record<InventoryResult>, std::move(onSuccess), std::move(onError));
}

// The reader copies the name because `request` is a reference that may be gone when the answer
// arrives. If the answer has no "result", the result is JSON null; an answer that is not an object
// still succeeds, with only the name set here.
void BackendClient::ExecuteFunction(const Object& owner, const FunctionRequest& request,
                                    Success<FunctionResult> onSuccess, Failure onError) {
    ordered_json body{{"args", request.args}, {"record_event", request.recordEvent}};
    Call<FunctionResult>(
        owner, HttpMethod::Post, "/v1/functions/" + EncodeSegment(request.name), body,
        ChangesState(request.name),
        [name = request.name](const json& answer) {
            FunctionResult result;
            result.name = name;
            if (answer.is_object()) {
                result.result = answer.value("result", json());
                ReadJson(answer.value("logs", json()), result.logs);
            }
            return result;
        },
        std::move(onSuccess), std::move(onError));
}

// Takes a complete address and does not go through Call, so the body of the answer is not read and
// no key is sent. onDone gets the HTTP status, error statuses included, or 0 when there was no
// answer.
void BackendClient::PutJson(const Object& owner, const std::string& url, const ordered_json& body,
                            std::function<void(int status)> onDone) {
    HttpRequest request;
    request.method = HttpMethod::Put;
    request.url = url;
    request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    request.body = body.dump();
    // The closing slash makes the comparison stop at a whole segment: with the base "host/api",
    // "host/api/x" gets the ticket and "host/apix" does not. Other addresses must not receive it,
    // since it is the player's session.
    const std::string own = baseUrl_ + "/";
    if (!ticket_.empty() && url.compare(0, own.size(), own) == 0)
        request.headers.emplace_back("Authorization", "Bearer " + ticket_);
    http_.Send(owner, std::move(request), [onDone = std::move(onDone)](const HttpResponse& r) {
        if (onDone) onDone(r.answered() ? r.status : 0);
    });
}

// Accepts just the 20-character form with T between date and time and Z at the end; offsets and
// fractions of a second give nullopt.
std::optional<std::chrono::sys_seconds> ParseUtc(std::string_view text) {
    int y, mo, d, h, mi, s;
    char end = 0;
    std::string copy(text);
    // The final %c makes seven conversions, so a text that ends after the seconds fails. The
    // length check is needed as well: %2d also takes a single digit, and sscanf ignores what
    // follows the Z.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &end) !=
            7 ||
        end != 'Z' || copy.size() != 20)
        return std::nullopt;
    using namespace std::chrono;
    year_month_day date{year(y), month(unsigned(mo)), day(unsigned(d))};
    // date.ok() refuses days the calendar lacks, such as 30 February. A second of 60 is let
    // through for leap seconds and the sum below carries it over: 23:59:60 becomes 00:00:00 of the
    // next day.
    if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    return sys_days(date) + hours(h) + minutes(mi) + seconds(s);
}

}  // namespace hr
