#include "tournament/leaderboard_manager.hpp"

#include "backend/backend_access.hpp"
#include "platform/platform.hpp"

namespace hr {

void LeaderboardManager::Awake() {
    instance = this;
}

void LeaderboardManager::GetTopPlayers() {
    auto failed = [this](const BackendError& e) { OnError(e); };
    BackendClient* client = BackendOf(*this, failed);
    if (!client) return;
    LeaderboardRequest request;
    request.statistic = "PlayerScore";
    request.start = 0;
    request.count = 50;
    request.withDisplayNames = true;
    client->GetLeaderboard(
        *this, request, [this](const LeaderboardResult& r) { OnLeaderboardReceived(r); }, failed);
}

void LeaderboardManager::OnLeaderboardReceived(const LeaderboardResult& result) {
    LogError("111", result.entries.size());
    engine().Note("top list", std::to_string(result.entries.size()) + " players");
}

void LeaderboardManager::OnError(const BackendError& error) {
    LogError("Failed to retrieve leaderboard: ", error.Report());
}

}  // namespace hr
