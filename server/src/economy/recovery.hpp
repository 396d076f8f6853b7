#pragma once
// A player found again by the linked ZEBEDEE account. A browser may clear its storage, and with
// it the device identifier, a guest's only credential; a new device then logs in as a new guest.
// When that guest's ZEBEDEE login links an account that one older player holds, the device may
// take the older player over: its devices log in as the older player from then on. The proof is
// the server's own code exchange for the asking player, no older than `recovery-window`; a gamer
// tag the game names proves nothing. An account linked to several other players names none of
// them, and is refused.
#include <cstdint>
#include <string>

#include "store/store.hpp"

namespace hoserush::server {

struct RecoveryLook {
    enum class Verdict { Offered, NoneHeld, Refused };
    Verdict verdict = Verdict::NoneHeld;
    std::string older_player;  // the one player that may be taken over, when Offered
    std::string reason;        // for people, when not Offered
};

// Who the asking player's fresh ZEBEDEE login may take over.
RecoveryLook LookForOlderPlayer(Tx& tx, const std::string& player, std::int64_t now_ms,
                                std::int64_t window_ms);

// Every device of `player` logs in as `older_player` from now on, and `player` gives up its link
// to the account, so that the account names one player again. `player` itself stays as it was,
// its balances, runs and scores with it: nothing is moved between the two, so nothing can be
// counted twice.
void TakeOver(Tx& tx, const std::string& player, const std::string& older_player,
              std::int64_t now_ms);

}  // namespace hoserush::server
