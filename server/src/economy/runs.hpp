#pragma once
// Tournament runs re-played on the server. A run is handed out with a seed; the game plays it with
// that seed and uploads its score with the recipe (what the simulation needs to play it again);
// a verifier claims the recipe with a lease, re-plays it and reports the score it made. A score
// the replay reproduced counts on the verified boards, which decide the prizes; another is kept
// for review with both figures; a recipe that cannot be re-played is refused with a reason.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core.hpp"

namespace hoserush::server {

// Starts a run for `player`: a fresh id and seed.
RunRecord StartRun(Core& core, const std::string& player);

// Why an upload or a claim is refused: the HTTP status and code the API answers with, and the
// reason; a refusal for now says when to ask again.
struct RunRefusal {
    int status;
    std::string code;
    std::string message;
    std::chrono::milliseconds retry_after{0};
};
// Queues the run's score and recipe (a JSON object with at least its "build"); nullopt when
// queued.
std::optional<RunRefusal> UploadRun(Core& core, const std::string& player,
                                    const std::string& run_id, std::int64_t score,
                                    const Json& recipe);

// The oldest run of `build` waiting for a verifier, leased to the verifier named `verifier`
// (nullopt run: none waits). Leases that ran out meanwhile send their runs back to the queue and
// count against their verifiers, never against the runs: a run is refused only by a verdict. A
// name that holds `verifier-max-leases` runs, or whose leases keep running out, is refused.
struct RunClaim {
    std::optional<RunRecord> run;
    std::optional<RunRefusal> refusal;
};
RunClaim ClaimRunToVerify(Core& core, const std::string& build, const std::string& verifier);

// What a verifier reports: the score its replay made, or why the recipe cannot be re-played.
struct Verdict {
    std::optional<std::int64_t> replayed;
    std::string refusal;
};
// Records the verdict of the run `verifier` holds; false when it does not hold it (any more).
bool FinishVerification(Core& core, const std::string& run_id, const std::string& verifier,
                        const Verdict& verdict);

// The verified board of a score statistic ("PlayerScore" -> "PlayerScore.verified").
std::string VerifiedStatistic(std::string_view statistic);

}  // namespace hoserush::server
