// Linking a ZEBEDEE account: the login's code exchanged for the account, at most so many players
// to one account.
#include "economy/linking.hpp"

namespace hoserush::server::fn {

// The request's own fields are checked first, so a malformed or foreign login is refused before
// the provider is asked. The exchange runs before the store write, so no transaction stays open
// while the provider answers.
Json GetUserData(Context& ctx, const Args& args) {
    auto failed = [&](const std::string& why) { return Answer("getUserData", false, why); };
    IdentityProvider::Exchange exchange{args.Text("client_id"), args.Text("code_verifier"),
                                        args.Text("grant_type"), args.Text("redirect_uri"),
                                        args.Text("code")};
    if (exchange.grant_type != "authorization_code")
        return failed("grant_type must be authorization_code");
    if (exchange.code.empty()) return failed("the login returned no code");
    if (exchange.client_id != ctx.core.settings.zbd_client_id) return failed("unknown client_id");
    IdentityProvider::Result user;
    try {
        user = ctx.core.identity->ExchangeCode(exchange);
    } catch (const std::exception& e) {
        // A throw leaves `user` unassigned, so it is marked failed here and takes the same way out
        // as a refusal by the provider.
        user.ok = false;
        user.error = e.what();
    }
    if (!user.ok) return failed(user.error);
    const std::int64_t most = ctx.core.settings.max_players_per_payout_account;
    bool linked = false;
    ctx.Write([&](Tx& tx) {
        // Count and link share one transaction, so the limit is judged on the state the link is
        // added to. With a limit of 3, a count of 2 links and a count of 3 does not.
        linked = tx.PlayersLinkedTo(user.gamertag, ctx.player) < most;
        if (linked) tx.LinkAccount(ctx.player, {user.gamertag, user.email}, ctx.now_ms);
    });
    if (!linked) return failed("This ZEBEDEE account is linked to too many players already.");
    ctx.Log("linked ZEBEDEE account " + user.gamertag);
    return Answer("getUserData", true, Json{{"email", user.email}, {"gamertag", user.gamertag}});
}

}  // namespace hoserush::server::fn
