/*
 * Carries a run from its start through upload and claim to its verdict. The status column guides
 * it: an upload needs "started", a verdict needs "verifying" and the same verifier that holds the
 * lease. Each step checks the status and changes it inside one Write, so two callers cannot both
 * act on the same state. Results set inside a Write callback are reset on its first line, so that
 * nothing of an earlier attempt remains should the callback run again.
 */
#include "economy/runs.hpp"

#include <cctype>
#include <chrono>

#include "crypto.hpp"
#include "economy/tournaments.hpp"
#include "timeutil.hpp"

namespace hoserush::server {
namespace {

std::int64_t Millis(std::chrono::seconds s) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(s).count();
}

// Letters, digits and ".-_+", at most 64: a build id names a file of builds, never a path, and a
// verifier's name is a label on /metrics.
bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (unsigned char c : name)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != '+') return false;
    return true;
}

// Why `verifier` may not have a run now, if it may not.
std::optional<RunRefusal> VerifierRefusal(const Settings& settings, const VerifierRecord& verifier,
                                          std::int64_t now_ms) {
    // With a last lapse at 1000000 and a rest of 60 seconds, rested_ms is 1060000; a claim at
    // 1045000 is refused with a retry_after of 15000 ms.
    const std::int64_t rested_ms = verifier.lapsed_ms + Millis(settings.verifier_rest);
    // Both conditions must hold: once the rest is over the verifier gets past this check even with
    // its lapse count still at the limit.
    if (verifier.lapses >= settings.verifier_max_lapses && now_ms < rested_ms)
        return RunRefusal{429, "verifier_resting",
                          "The last " + std::to_string(verifier.lapses) + " leases of verifier " +
                              verifier.name + " ran out without a verdict; it gets no run until " +
                              FormatIsoUtc(rested_ms / 1000) + ".",
                          std::chrono::milliseconds(rested_ms - now_ms)};
    // Reached only by a verifier that is not resting. With a limit of 2, the holder of two runs is
    // refused a third; the wait is short because a report can free a place at any moment.
    if (verifier.leases >= settings.verifier_max_leases)
        return RunRefusal{429, "too_many_leases",
                          "Verifier " + verifier.name + " holds " +
                              std::to_string(verifier.leases) + " runs; report one first.",
                          std::chrono::seconds(1)};
    return std::nullopt;
}

bool Accepted(const Settings& settings, const std::string& build) {
    // An empty list means that no build is excluded, not that none is accepted.
    if (settings.run_builds.empty()) return true;
    for (const auto& known : settings.run_builds)
        if (known == build) return true;
    return false;
}

}  // namespace

std::string VerifiedStatistic(std::string_view statistic) {
    return std::string(statistic) + ".verified";
}

RunRecord StartRun(Core& core, const std::string& player) {
    RunRecord run;
    run.id = Hex(RandomBytes(16));
    const std::string bytes = RandomBytes(4);
    // Shifts the bytes in from the right: 01 02 03 04 append as 0x01020304. The unsigned type
    // matters, since a negative char would be sign-extended and overwrite the higher bits with
    // ones.
    for (unsigned char b : bytes) run.seed = run.seed << 8 | b;
    run.player_id = player;
    run.started_ms = ToMillis(core.Now());
    run.status = "started";
    core.store->Write([&](Tx& tx) { tx.InsertRun(run); });
    return run;
}

std::optional<RunRefusal> UploadRun(Core& core, const std::string& player,
                                    const std::string& run_id, std::int64_t score,
                                    const Json& recipe) {
    // Everything that needs no stored data is checked before the transaction, so a malformed
    // upload never opens a write.
    if (score < 0) return RunRefusal{400, "invalid_argument", "A score cannot be negative."};
    if (!recipe.is_object())
        return RunRefusal{400, "invalid_recipe", "The recipe must be a JSON object."};
    // A missing build or one that is not a string becomes empty, which ValidName refuses below.
    const std::string build = recipe.contains("build") && recipe["build"].is_string()
                                  ? recipe["build"].get<std::string>()
                                  : std::string();
    if (!ValidName(build))
        return RunRefusal{400, "invalid_recipe",
                          "The recipe's build must be 1 to 64 letters, digits or .-_+."};
    if (!Accepted(core.settings, build))
        return RunRefusal{422, "unknown_build",
                          "Runs of build " + build + " are not verified here."};
    // Invalid UTF-8 is replaced rather than thrown on, which is what the default handler of dump
    // would do. The size limit, the stored recipe and the comparison of a repeated upload all use
    // this compact text, not the bytes the client sent.
    const std::string text = recipe.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > core.settings.max_recipe_bytes)
        return RunRefusal{413, "recipe_too_large",
                          "The recipe is larger than " +
                              std::to_string(core.settings.max_recipe_bytes) + " bytes."};
    const std::int64_t now_ms = ToMillis(core.Now());
    std::optional<RunRefusal> refusal;
    core.store->Write([&](Tx& tx) {
        refusal.reset();
        auto run = tx.FindRun(run_id);
        // Another player's run gets the same answer as a missing one, so the reply does not tell
        // that the id exists.
        if (!run || run->player_id != player) {
            refusal = RunRefusal{404, "unknown_run", "No such run."};
            return;
        }
        if (run->status != "started") {
            // The same upload sent again (its answer was lost) is not a second one.
            if (run->score != score || run->recipe != text)
                refusal = RunRefusal{409, "run_uploaded", "This run was uploaded already."};
            // An identical repeat leaves refusal empty and reads as success, without queueing the
            // run again, however far the run has come since.
            return;
        }
        // Checked after the repeat case, so a repeat of an accepted upload succeeds even once the
        // window is over. A run exactly as old as the window still counts.
        if (now_ms - run->started_ms > Millis(core.settings.run_upload_window)) {
            refusal = RunRefusal{410, "run_expired", "The run started too long ago to count."};
            return;
        }
        tx.QueueRun(run_id, score, build, text, now_ms);
    });
    return refusal;
}

RunClaim ClaimRunToVerify(Core& core, const std::string& build, const std::string& verifier) {
    if (!ValidName(verifier))
        return {std::nullopt,
                RunRefusal{400, "invalid_argument",
                           "verifier must name the verifier: 1 to 64 letters, digits or .-_+ "
                           "(hoserush-verify sends its host and process, or its --name)."}};
    const std::int64_t now_ms = ToMillis(core.Now());
    const std::int64_t lease_until = now_ms + Millis(core.settings.verify_lease);
    RunClaim claim;
    core.store->Write([&](Tx& tx) {
        claim = {};
        // Must come before the checks and the claim below: this verifier's own lapses then count
        // in its refusal, and a run just sent back can be claimed in the same call. The log line
        // waits for the commit, so a rolled back lapse is not reported; it captures lapsed by
        // value because the loop variable is gone by then.
        for (const LapsedLease& lapsed : tx.LapseLeases(now_ms))
            tx.OnCommit([&core, lapsed] {
                core.Log("verifier " + lapsed.verifier + ": the lease of run " + lapsed.run_id +
                         " ran out without a verdict; the run is queued again");
            });
        tx.SeeVerifier(verifier, now_ms);
        claim.refusal = VerifierRefusal(core.settings, tx.FindVerifier(verifier, now_ms), now_ms);
        if (!claim.refusal) claim.run = tx.ClaimRun(build, verifier, now_ms, lease_until);
    });
    return claim;
}

bool FinishVerification(Core& core, const std::string& run_id, const std::string& verifier,
                        const Verdict& verdict) {
    const std::int64_t now_ms = ToMillis(core.Now());
    bool finished = false;
    core.store->Write([&](Tx& tx) {
        finished = false;
        auto run = tx.FindRun(run_id);
        // Also ends a late report: once the lease has lapsed and the run is queued again or held
        // under another name, the old holder changes nothing and gets false.
        if (!run || run->status != "verifying" || run->lease_owner != verifier) return;
        // A stated refusal wins even when a score came with it, and a verdict with neither is
        // refused too. Past this block verdict.replayed has a value.
        if (!verdict.refusal.empty() || !verdict.replayed) {
            const std::string reason =
                verdict.refusal.empty() ? "The verifier gave no score." : verdict.refusal;
            finished = tx.FinishRun(run_id, verifier, "refused", std::nullopt, reason, now_ms);
            return;
        }
        // An upload of 1500 replayed as 1200 goes to review, and the return keeps it off the
        // verified boards.
        if (*verdict.replayed != run->score) {
            finished = tx.FinishRun(run_id, verifier, "review", verdict.replayed,
                                    "The replay made " + std::to_string(*verdict.replayed) +
                                        ", the upload said " + std::to_string(run->score) + ".",
                                    now_ms);
            return;
        }
        finished = tx.FinishRun(run_id, verifier, "verified", verdict.replayed, "", now_ms);
        // The boards are raised only if this call recorded the verdict, and in the same
        // transaction, so a verified status and its board scores are stored together.
        if (!finished) return;
        // Counted in the periods of the upload, where "UpdateHighScore" put the reported score.
        const TimePoint uploaded = FromMillis(run->uploaded_ms);
        for (const char* name : kScoreStatistics) {
            // StatisticPeriod is dereferenced unchecked: a name added to kScoreStatistics needs a
            // case there as well. A run uploaded just before midnight and verified just after
            // raises the board of the day that ended.
            const std::int64_t period = PeriodStart(*StatisticPeriod(name), uploaded);
            // A verdict after its tournament was paid (past the grace) leaves that board alone.
            if (BoardClosed(tx, name, period)) continue;
            core.boards->Raise(tx, run->player_id, VerifiedStatistic(name), period, run->score,
                               now_ms);
        }
    });
    return finished;
}

}  // namespace hoserush::server
