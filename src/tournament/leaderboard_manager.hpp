#pragma once
// The tournament screen's leaderboard: the player's position in the chosen kind's statistic,
// then the top list of "PlayerScore" built as rows copied from a template, the player's own row
// marked, or added after a separator when it is not among the first ten places.
#include <chrono>
#include <optional>
#include <string>

#include "backend/backend_types.hpp"
#include "platform/component.hpp"

namespace hr {

struct BackendError;
class LeaderboardUI;

class LeaderboardManager : public Component {
    HR_COMPONENT(LeaderboardManager)
public:
    enum class TournamentType { DAILY = 0, WEEKLY = 1, MONTHLY = 2 };

    static inline Ref<LeaderboardManager> instance;

    Ref<GameObject> leaderboardContainer;
    Ref<LeaderboardUI> leaderboardScoreUI;
    Ref<GameObject> footerUI;
    Ref<GameObject> loading;
    LeaderboardEntry playerData;
    TournamentType tournamentType = TournamentType::DAILY;

    // When the statistic read for the player's position resets; the tournament's countdown runs
    // to it.
    std::optional<std::chrono::sys_seconds> periodEnd;

    void Awake() override;
    void Serialize(Archive& a) override;

    void GetPlayerLeaderboardData();
    void OnLeaderboardDataReceived(const LeaderboardResult& result);
    void OnErrorad(const BackendError& error);
    void GetTopPlayers();
    void OnLeaderboardReceived(const LeaderboardResult& result);
    void OnError(const BackendError& error);

    // The statistic that holds the player's position for a kind; empty for an unknown kind.
    static std::string StatisticOf(TournamentType type);
    static const char* NameOf(TournamentType type);

private:
    LeaderboardUI* AddRow(const LeaderboardEntry& entry);
};

}  // namespace hr
