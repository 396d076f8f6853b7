// The player's own latest run beside the board. The board's rows keep the best reported score
// of the period (a won level reports its coin total there too), so what a run made, and whether
// the server has played it again, shows here; a row's verified mark carries the best verified
// run's score.
#include "backend/backend_access.hpp"
#include "platform/platform.hpp"
#include "tournament/leaderboard_manager.hpp"

namespace hr {

namespace {
constexpr double kOwnRunEvery = 3;  // real seconds between reads while the board is open
}  // namespace

std::string LeaderboardManager::OwnRunText(const std::optional<TournamentRun>& run) {
    if (!run) return {};
    std::string text = "Your run: " + std::to_string(run->score);
    if (run->status == "queued") return text + " - queued";
    if (run->status == "verifying") return text + " - being verified";
    if (run->status == "verified") return text + " - verified";
    if (run->status == "review") return text + " - under review";
    if (run->status == "refused") return text + " - not verified";
    return text;
}

// Ends with the screen (a routine ends when its object is deactivated) or at the next opening's.
Routine LeaderboardManager::FollowOwnRun(int watch) {
    while (watch == ownRunWatch_) {
        // A slow answer is waited for, not asked again: reads never pile up on the player's limit.
        if (!ownRunAsked_) GetOwnRun();
        co_await WaitRealSeconds(kOwnRunEvery);
    }
}

void LeaderboardManager::GetOwnRun() {
    BackendClient* client = BackendOf(*this, {});
    if (!client) return;
    ownRunAsked_ = true;
    client->GetTournamentRuns(
        *this, 1,
        [this](const TournamentRuns& r) {
            ownRunAsked_ = false;
            OnOwnRunReceived(r);
        },
        [this](const BackendError& e) {
            ownRunAsked_ = false;
            LogWarning("own tournament run: ", e.Report());
        });
}

void LeaderboardManager::OnOwnRunReceived(const TournamentRuns& result) {
    std::optional<TournamentRun> run;
    if (!result.runs.empty()) run = result.runs.front();
    const bool changed =
        run.has_value() != ownRun_.has_value() ||
        (run && (run->runId != ownRun_->runId || run->status != ownRun_->status));
    // The first answer of an opening comes with the board's own reads; a later change (an
    // upload that landed, a verdict) may have moved the rows and their marks.
    if (changed && ownRunRead_) GetTopPlayers();
    if (changed) {
        const std::string text = OwnRunText(run);
        engine().Note("own run", text.empty() ? "none" : text);
    }
    ownRunRead_ = true;
    ownRun_ = std::move(run);
    if (ownRunText) ownRunText->text = OwnRunText(ownRun_);
}

}  // namespace hr
