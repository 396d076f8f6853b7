/*
 * Reads the board in two steps and builds its rows. The player's own entry is asked for first and
 * kept in playerData; its answer then asks for the top list, because the rows are compared with
 * that stored position to mark the player's own. The same first answer starts the countdown. Each
 * top list that arrives replaces the rows of the one before.
 */
#include "tournament/leaderboard_manager.hpp"

#include <algorithm>

#include "backend/backend_access.hpp"
#include "platform/platform.hpp"
#include "tournament/leaderboard_ui.hpp"

namespace hr {

void LeaderboardManager::GetPlayerLeaderboardData() {
    LogInfo(NameOf(tournamentType), " LeaderBoard");
    if (loading) loading->SetActive(true);
    if (emptyLine) emptyLine->SetActive(false);
    auto failed = [this](const BackendError& e) { OnErrorad(e); };
    BackendClient* client = BackendOf(*this, failed);
    if (!client) return;
    AroundPlayerRequest request;
    request.statistic = StatisticOf(tournamentType);
    // One entry around the player is taken as the player's own: the answer's first entry becomes
    // playerData.
    request.count = 1;
    client->GetLeaderboardAroundPlayer(
        *this, request, [this](const LeaderboardResult& r) { OnLeaderboardDataReceived(r); },
        failed);
}

void LeaderboardManager::OnLeaderboardDataReceived(const LeaderboardResult& result) {
    if (result.entries.empty()) {
        GetTopPlayers();
        LogInfo("Player data not found in the leaderboard");
    } else {
        playerData = result.entries.front();
        LogInfo("<color=green>Position: ", playerData.position,
                ", Name: ", playerData.displayName.value_or(""), ", Score: ", playerData.value,
                "</color>");
        GetTopPlayers();
    }
    // The period ends for every enrolled player, also one without a score in it yet.
    periodEnd = result.nextReset;
    // The routine takes the result by value, so it keeps the reset time after this answer is gone.
    StartRoutine(RemiainigTimeToDisplay(result));
}

void LeaderboardManager::OnErrorad(const BackendError& error) {
    LogError("Failed to retrieve player leaderboard data: ", error.Report());
}

void LeaderboardManager::GetTopPlayers() {
    auto failed = [this](const BackendError& e) { OnError(e); };
    BackendClient* client = BackendOf(*this, failed);
    if (!client) return;
    LeaderboardRequest request;
    request.statistic = "PlayerScore";
    // Positions count from zero, so a full answer covers 0 to 49, shown as ranks 1 to 50.
    request.start = 0;
    request.count = 50;
    request.withDisplayNames = true;
    client->GetLeaderboard(
        *this, request, [this](const LeaderboardResult& r) { OnLeaderboardReceived(r); }, failed);
}

void LeaderboardManager::LogLeaderboardFailure(const BackendError& error) {
    LogError("Failed to retrieve leaderboard: ", error.Report());
}

void LeaderboardManager::OnError(const BackendError& error) {
    LogLeaderboardFailure(error);
}

LeaderboardUI* LeaderboardManager::AddRow(const LeaderboardEntry& entry) {
    GameObject* copy =
        engine().Instantiate(leaderboardScoreUI->gameObject(), leaderboardContainer.Get());
    auto* row = copy->GetComponent<LeaderboardUI>();
    row->set_rank(std::to_string(entry.position + 1));
    // The digit after the name is how the list has always shown names.
    copy->name = entry.displayName.value_or("") + "1";
    row->set_userName(copy->name);
    row->set_score(std::to_string(entry.value));
    row->set_verified(entry.verifiedScore);
    row->set_run(entry.verifiedRunId, entry.verifiedRunBuild);
    return row;
}

void LeaderboardManager::OnLeaderboardReceived(const LeaderboardResult& result) {
    LogError("111", result.entries.size());
    engine().Note("top list", std::to_string(result.entries.size()) + " players");
    if (!leaderboardContainer || !leaderboardScoreUI) return;
    // Rebuilt from scratch on every answer, so the last answer wins.
    // Old rows leave the container at once (hidden until the frame's end destroys them), so the
    // new rows are its only children.
    while (!leaderboardContainer->children().empty()) {
        LogError("222");
        GameObject* old = leaderboardContainer->children().back().get();
        old->SetActive(false);
        // Destruction waits for the frame's end, so detaching is what shortens the child list;
        // without it this loop would not finish.
        old->SetParent(nullptr, false);
        engine().Destroy(old);
    }
    for (const LeaderboardEntry& entry : result.entries) {
        LogError("inint", entry.position);
        LeaderboardUI* row = AddRow(entry);
        if (entry.position <= 0) {
            row->set_badge(entry.position);
            LogError("inint222");
        }
        // Relies on playerData being stored before the top list was asked for, and matches by
        // position, not by name.
        if (entry.position == playerData.position) {
            row->set_state(true);
            if (!row->gameObject()->children().empty())
                row->gameObject()->children().front()->localScale = {1.05f, 1.05f, 1.05f};
        }
    }
    // Position 9, shown as rank 10, adds nothing; from position 10 on, the player's entry is
    // repeated below the footer at plain scale.
    if (playerData.position > 9) {
        if (footerUI) engine().Instantiate(footerUI.Get(), leaderboardContainer.Get());
        LeaderboardUI* own = AddRow(playerData);
        own->set_state(true);
        if (!own->gameObject()->children().empty())
            own->gameObject()->children().front()->localScale = {1, 1, 1};
    }
    if (loading) loading->SetActive(false);
    if (emptyLine) {
        // An empty list has no entry that differs, so it shows the line just as a list holding
        // only the player's position does.
        const bool others = std::any_of(
            result.entries.begin(), result.entries.end(),
            [this](const LeaderboardEntry& e) { return e.position != playerData.position; });
        emptyLine->SetActive(!others);
    }
    LogError("End");
}

}  // namespace hr
