#pragma once
// The leaderboards, begun: the top list of "PlayerScore" read through the backend (what the
// login asks for when the scene wants it). Building the list's rows, the player's own position
// and the tournament countdown are still to be built; for now the answer is logged.
#include "platform/component.hpp"

namespace hr {

struct LeaderboardResult;
struct BackendError;

class LeaderboardManager : public Component {
    HR_COMPONENT(LeaderboardManager)
public:
    static inline Ref<LeaderboardManager> instance;

    void Awake() override;
    void GetTopPlayers();
    void OnLeaderboardReceived(const LeaderboardResult& result);
    void OnError(const BackendError& error);
};

}  // namespace hr
