/*
 * Finds the one older player a fresh account login points to, then hands the asking player's
 * devices over. LookForOlderPlayer only reads and answers with a verdict; TakeOver writes and
 * checks nothing itself, so it needs the older_player of an Offered look.
 */
#include "economy/recovery.hpp"

namespace hoserush::server {

RecoveryLook LookForOlderPlayer(Tx& tx, const std::string& player, std::int64_t now_ms,
                                std::int64_t window_ms) {
    RecoveryLook look;
    const std::optional<LinkedAccount> account = tx.FindLinkedAccount(player);
    // A link exactly window_ms old still passes. With a window of 600000 the message below says 10
    // minutes.
    if (!account || account->linked_ms + window_ms < now_ms) {
        look.verdict = RecoveryLook::Verdict::Refused;
        look.reason = "Log in with ZEBEDEE again: only a login of the last " +
                      std::to_string(window_ms / 60000) + " minutes can take a player over.";
        return look;
    }
    // Two are enough to know that the account does not name one player.
    const std::vector<std::string> others = tx.LinkedPlayers(account->gamertag, player, 2);
    // The verdict stays at its default, NoneHeld: nothing to take over is not a refusal.
    if (others.empty()) {
        look.reason = "No other player holds this ZEBEDEE account.";
        return look;
    }
    if (others.size() > 1) {
        look.verdict = RecoveryLook::Verdict::Refused;
        look.reason =
            "This ZEBEDEE account is linked to several players, so it cannot tell which one is "
            "yours.";
        return look;
    }
    look.verdict = RecoveryLook::Verdict::Offered;
    look.older_player = others.front();
    return look;
}

void TakeOver(Tx& tx, const std::string& player, const std::string& older_player,
              std::int64_t now_ms) {
    tx.MoveDevices(player, older_player, now_ms);
    tx.UnlinkAccount(player);
}

}  // namespace hoserush::server
