#include "api/runs.hpp"

#include <algorithm>

#include "hoserush/json_bounds.hpp"

#include "economy/runs.hpp"
#include "timeutil.hpp"

namespace hoserush::server {
namespace {

constexpr std::int64_t kMaxRunsListed = 100;

// An ISO time, or null for a moment that has not come.
Json Iso(std::int64_t ms) {
    // Zero stands for "not yet". The division drops the milliseconds, so 1999 is shown as second
    // 1.
    return ms ? Json(FormatIsoUtc(ms / 1000)) : Json();
}

// The view shared by Show, Report and ListRuns. It leaves out the owner, which ListRuns adds for
// the operator. A null "replayed" means there is no replayed score, which differs from a replay
// that scored 0.
Json RunJson(const RunRecord& run) {
    return Json{{"run_id", run.id},
                {"status", run.status},
                {"score", run.score},
                {"replayed", run.replayed ? Json(*run.replayed) : Json()},
                {"reason", run.reason},
                {"build", run.build},
                {"started", Iso(run.started_ms)},
                {"uploaded", Iso(run.uploaded_ms)},
                {"finished", Iso(run.finished_ms)}};
}

std::string TextField(const Json& body, const char* name) {
    // The order matters: indexing a const Json by a key it lacks is undefined, so contains must
    // come first, and the type must be known before get.
    if (!body.contains(name) || !body[name].is_string() || body[name].get<std::string>().empty())
        throw ApiError{400, "invalid_argument", std::string(name) + " must be a non-empty string."};
    return body[name].get<std::string>();
}

// A score, uploaded or replayed: the game's scores are 32-bit.
std::int64_t ScoreField(const Json& body, const char* name) {
    if (!body.contains(name) || !FitsInt32(body[name]))
        throw ApiError{400, "invalid_argument",
                       std::string(name) + " must be a whole number that fits 32 bits."};
    return body[name].get<std::int64_t>();
}

HttpResponse Start(Core& core, const RequestView& request) {
    const RunRecord run = StartRun(core, TicketPlayer(core, request));
    return JsonResponse(201, Json{{"run_id", run.id}, {"seed", run.seed}});
}

// The player's own latest runs, for the tournament screen to show what they made and how
// their verification goes.
HttpResponse Own(Core& core, const RequestView& request) {
    const std::string player = TicketPlayer(core, request);
    const std::int64_t count = QueryInt(request, "count", 1, 1, kMaxRunsListed);
    std::vector<RunRecord> runs;
    core.store->Read([&](Tx& tx) { runs = tx.PlayerRuns(player, count); });
    Json rows = Json::array();
    for (const auto& run : runs) rows.push_back(RunJson(run));
    return JsonResponse(200, Json{{"runs", std::move(rows)}});
}

HttpResponse Upload(Core& core, const RequestView& request, const std::string& run_id) {
    const std::string player = TicketPlayer(core, request);
    const Json body = ParseBody(request);
    const std::int64_t score = ScoreField(body, "score");
    if (!body.contains("recipe"))
        throw ApiError{400, "invalid_recipe", "Send the run's recipe beside its score."};
    if (auto refusal = UploadRun(core, player, run_id, score, body["recipe"]))
        throw ApiError{refusal->status, refusal->code, refusal->message};
    return JsonResponse(202, Json{{"run_id", run_id}, {"status", "queued"}});
}

// The player's run; throws the 404 answer when there is none, also when it is another's.
RunRecord OwnRun(Core& core, const std::string& player, const std::string& run_id) {
    std::optional<RunRecord> run;
    core.store->Read([&](Tx& tx) { run = tx.FindRun(run_id); });
    if (!run || run->player_id != player) throw ApiError{404, "unknown_run", "No such run."};
    return *run;
}

HttpResponse Show(Core& core, const RequestView& request, const std::string& run_id) {
    return JsonResponse(200, RunJson(OwnRun(core, TicketPlayer(core, request), run_id)));
}

// Any player's verified run, to watch it played again: its recipe with the player's name, the
// score and the day it was played. A run under review, refused or not verified yet answers as
// one that does not exist.
HttpResponse WatchRecipe(Core& core, const RequestView& request, const std::string& run_id) {
    const std::string player = TicketPlayer(core, request);
    const Admission a = core.limiters.recipe_reads.Take(
        player, core.settings.limits.recipe_reads_per_player, core.Now());
    if (!a.served) throw RateLimitedResponse(a.retry_after, "Too many recipes read by this player");
    const std::optional<WatchableRun> run = core.watched_runs.Find(*core.store, run_id);
    if (!run) throw ApiError{404, "unknown_run", "No such run."};
    // Read each time: a player may rename, and one row costs little beside the recipe kept.
    std::optional<std::string> name;
    core.store->Read([&](Tx& tx) {
        auto names = tx.DisplayNames({run->player_id});
        auto it = names.find(run->player_id);
        name = it == names.end() ? std::nullopt : it->second;
    });
    // The recipe goes out as it was kept, a JSON object already: no document of a megabyte.
    Json head{{"run_id", run->id},
              {"display_name", name ? Json(*name) : Json()},
              {"score", run->score},
              {"build", run->build},
              {"started", Iso(run->started_ms)}};
    std::string body = head.dump(-1, ' ', false, Json::error_handler_t::replace);
    body.pop_back();
    body += ",\"recipe\":";
    body += run->recipe;
    body += '}';
    HttpResponse r;
    r.status = 200;
    r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    r.body = std::move(body);
    return r;
}

HttpResponse Claim(Core& core, const RequestView& request) {
    RequireOperator(core, request);
    const Json body = ParseBody(request);
    const std::string build = TextField(body, "build");
    // Checked as a name by the claim, which says what a verifier's name must be.
    const std::string verifier = body.contains("verifier") && body["verifier"].is_string()
                                     ? body["verifier"].get<std::string>()
                                     : std::string();
    for (;;) {
        RunClaim claim = ClaimRunToVerify(core, build, verifier);
        if (claim.refusal) {
            HttpResponse refused =
                ErrorResponse(claim.refusal->status, claim.refusal->code, claim.refusal->message);
            if (claim.refusal->retry_after.count() > 0)
                refused.headers.emplace_back(
                    "Retry-After", std::to_string(RetryAfterSeconds(claim.refusal->retry_after)));
            return refused;
        }
        const auto& run = claim.run;
        if (!run) {
            HttpResponse none;
            none.status = 204;
            return none;
        }
        // A recipe kept before uploads were bounded is read with the bound too: one that fails
        // it would break the walk that writes this answer, and no replay could read it.
        std::string reason;
        std::optional<Json> recipe = ReadBoundedJson<Json>(run->recipe, reason);
        if (!recipe) {
            FinishVerification(core, run->id, verifier, {{}, "The recipe " + reason + "."});
            continue;
        }
        return JsonResponse(200, Json{{"run_id", run->id},
                                      {"seed", run->seed},
                                      {"score", run->score},
                                      {"build", run->build},
                                      {"recipe", std::move(*recipe)},
                                      {"lease_until", Iso(run->lease_until_ms)}});
    }
}

HttpResponse Report(Core& core, const RequestView& request, const std::string& run_id) {
    RequireOperator(core, request);
    const Json body = ParseBody(request);
    const std::string verifier = TextField(body, "verifier");
    Verdict verdict;
    if (body.contains("refused"))
        verdict.refusal = TextField(body, "refused");
    else
        verdict.replayed = ScoreField(body, "replayed");
    if (!FinishVerification(core, run_id, verifier, verdict))
        throw ApiError{409, "not_claimed",
                       "This verifier does not hold the run (its lease went to another, or the "
                       "run has been verified)."};
    std::optional<RunRecord> run;
    core.store->Read([&](Tx& tx) { run = tx.FindRun(run_id); });
    return JsonResponse(200, RunJson(*run));
}

HttpResponse ListRuns(Core& core, const RequestView& request) {
    RequireOperator(core, request);
    auto status = request.query.find("status");
    // Without a status the list holds the runs under "review"; another status is passed to the
    // store as given.
    const std::string wanted = status == request.query.end() ? "review" : status->second;
    const std::int64_t count = QueryInt(request, "count", 50, 1, kMaxRunsListed);
    std::vector<RunRecord> runs;
    core.store->Read([&](Tx& tx) { runs = tx.RunsWithStatus(wanted, count); });
    Json rows = Json::array();
    for (const auto& run : runs) {
        Json row = RunJson(run);
        row["player_id"] = run.player_id;
        rows.push_back(std::move(row));
    }
    return JsonResponse(200, Json{{"runs", std::move(rows)}});
}

}  // namespace

HttpResponse AdmitUpload(Core& core, const RequestView& request) {
    const auto& s = request.segments;
    if (s.size() != 4 || s[0] != "v1" || s[1] != "tournament-runs" || s[3] != "upload")
        throw ApiError{404, "not_found", "No such path: " + request.path};
    ExpectMethod(request, "POST");
    // Counted as a call: a flood of heads costs the store no more than a flood of calls.
    OwnRun(core, TicketPlayer(core, request), s[2]);
    HttpResponse go_on;
    go_on.status = 100;
    return go_on;
}

std::size_t BodyLimit(const Settings& settings, std::string_view target) {
    // The raw target: an upload is /v1/tournament-runs/<id>/upload, whatever the id's escapes.
    constexpr std::string_view prefix = "/v1/tournament-runs/", suffix = "/upload";
    // Without a query, find gives npos and the whole target is kept.
    const std::string_view path = target.substr(0, target.find('?'));
    // The strict comparison demands an id of at least one character, 28 characters in all (20 + 1
    // + 7). It also stops prefix and suffix from sharing a slash, as they would in
    // "/v1/tournament-runs/upload".
    const bool upload = path.size() > prefix.size() + suffix.size() &&
                        path.substr(0, prefix.size()) == prefix &&
                        path.substr(path.size() - suffix.size()) == suffix;
    // With max_body_bytes 65536 and max_recipe_bytes 262144 an upload may carry 263168 bytes. The
    // max keeps an upload from getting less than other requests when the recipe limit is set low.
    return upload ? std::max(settings.max_body_bytes, settings.max_recipe_bytes + 1024)
                  : settings.max_body_bytes;
}

std::optional<HttpResponse> RouteRuns(Core& core, const RequestView& request) {
    const auto& s = request.segments;  // s[0] == "v1"
    if (s.size() >= 2 && s[1] == "tournament-runs") {
        if (s.size() == 2) {
            if (request.raw.method == "GET") return Own(core, request);
            if (request.raw.method != "POST") throw MethodNotAllowed("GET, POST");
            return Start(core, request);
        }
        if (s.size() == 3) {
            ExpectMethod(request, "GET");
            return Show(core, request, s[2]);
        }
        if (s.size() == 4 && s[3] == "upload") {
            ExpectMethod(request, "POST");
            return Upload(core, request, s[2]);
        }
        if (s.size() == 4 && s[3] == "recipe") {
            ExpectMethod(request, "GET");
            return WatchRecipe(core, request, s[2]);
        }
    }
    if (s.size() == 3 && s[1] == "verifier" && s[2] == "claim") {
        ExpectMethod(request, "POST");
        return Claim(core, request);
    }
    if (s.size() == 4 && s[1] == "verifier" && s[2] == "runs") {
        ExpectMethod(request, "POST");
        return Report(core, request, s[3]);
    }
    if (s.size() == 3 && s[1] == "admin" && s[2] == "runs") {
        ExpectMethod(request, "GET");
        return ListRuns(core, request);
    }
    return std::nullopt;
}

}  // namespace hoserush::server
