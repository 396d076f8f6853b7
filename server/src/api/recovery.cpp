/*
 * Serves /v1/account/recovery: GET shows which older player the ticket's player may take over, and
 * POST carries the take-over out. Both ask LookForOlderPlayer inside a store transaction and leave
 * it to ExpectOffer to turn a look without an offer into an error once that transaction is over.
 * POST does not rely on an earlier GET: it looks again in its own write transaction and acts only
 * if the offer still names the player in the body.
 */
#include "api/recovery.hpp"

#include "crypto.hpp"
#include "economy/recovery.hpp"

namespace hoserush::server {
namespace {

std::int64_t WindowMs(const Core& core) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(core.settings.recovery_window)
        .count();
}

// What the panel shows of the older player: its name and its balances.
Json OlderPlayer(Tx& tx, const std::string& older, TimePoint now) {
    // A missing record or an unset name gives a null display_name, not an error.
    const std::optional<PlayerRecord> record = tx.FindPlayer(older);
    return Json{
        {"player_id", older},
        {"display_name", record && record->display_name ? Json(*record->display_name) : Json()},
        {"virtual_currency", VirtualCurrency(tx, older, now)}};
}

// Throws the answer of a look that offers nobody.
void ExpectOffer(const RecoveryLook& look) {
    if (look.verdict == RecoveryLook::Verdict::NoneHeld)
        throw ApiError{404, "no_recovery", look.reason};
    if (look.verdict == RecoveryLook::Verdict::Refused)
        throw ApiError{409, "recovery_refused", look.reason};
}

HttpResponse Offer(Core& core, const std::string& player) {
    const TimePoint now = core.Now();
    RecoveryLook look;
    Json older;
    // The look and the balances come from one transaction, so they describe the same state.
    core.store->Read([&](Tx& tx) {
        look = LookForOlderPlayer(tx, player, ToMillis(now), WindowMs(core));
        if (look.verdict == RecoveryLook::Verdict::Offered)
            older = OlderPlayer(tx, look.older_player, now);
    });
    ExpectOffer(look);
    return JsonResponse(200, older);
}

// The limit comes before the body and ticket checks, so malformed calls and repeats count towards
// it too.
HttpResponse Take(Core& core, const RequestView& request) {
    // A take-over is a login of this device as another player: counted as logins are.
    LimitAddress(core, core.limiters.logins, core.settings.limits.logins_per_address, request,
                 "Too many logins");
    Json body = ParseBody(request);
    const std::string player = TicketPlayer(core, request);
    if (!body.contains("player_id") || !body["player_id"].is_string())
        throw ApiError{400, "invalid_argument",
                       "player_id must be the player the offer named, as a string."};
    const std::string wanted = body["player_id"].get<std::string>();
    const std::string key = IdempotencyKey(request);
    // The prefix keeps this hash apart from those of function calls, which share the kept answers:
    // a key used there is refused here.
    const std::string request_hash = key.empty() ? "" : Sha256Hex("recovery\n" + body.dump());
    const TimePoint now = core.Now();
    const std::int64_t now_ms = ToMillis(now);
    RecoveryLook look;
    std::optional<Tx::StoredAnswer> seen;
    std::string answer;
    core.store->Write([&](Tx& tx) {
        // Looked up before anything else, so a repeat under the same key never reaches TakeOver
        // again.
        seen = key.empty() ? std::nullopt : tx.FindAnswer(player, key);
        if (seen) return;
        look = LookForOlderPlayer(tx, player, now_ms, WindowMs(core));
        // Nothing is written yet; the checks after the transaction tell the caller why.
        if (look.verdict != RecoveryLook::Verdict::Offered || look.older_player != wanted) return;
        TakeOver(tx, player, look.older_player, now_ms);
        // Read after TakeOver in the same transaction, so the balances shown are those it leaves.
        answer = OlderPlayer(tx, look.older_player, now).dump();
        if (!key.empty()) tx.KeepAnswer(player, key, request_hash, answer, now_ms);
    });
    if (seen) {
        if (seen->request_hash != request_hash)
            throw ApiError{422, "idempotency_key_reused",
                           "This Idempotency-Key was used for another request."};
        return Replayed(seen->body);
    }
    ExpectOffer(look);
    // If the body names A but the look now offers B, the answer is 409 and neither player has
    // changed.
    if (look.older_player != wanted)
        throw ApiError{409, "recovery_refused",
                       "The ZEBEDEE account no longer names that player; look again."};
    core.Log("a device took over player " + look.older_player + " from " + player);
    HttpResponse r;
    r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    r.body = answer;
    return r;
}

}  // namespace

std::optional<HttpResponse> RouteRecovery(Core& core, const RequestView& request) {
    const auto& s = request.segments;
    if (!(s.size() == 3 && s[0] == "v1" && s[1] == "account" && s[2] == "recovery"))
        return std::nullopt;
    if (request.raw.method == "GET") return Offer(core, TicketPlayer(core, request));
    if (request.raw.method == "POST") return Take(core, request);
    throw MethodNotAllowed("GET, POST");
}

}  // namespace hoserush::server
