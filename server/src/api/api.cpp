// The /v1 API: JSON in, JSON out; every call after login carries its session ticket.
#include "api/api.hpp"

#include <charconv>
#include <exception>
#include <functional>
#include <limits>

#include "hoserush/json_bounds.hpp"

#include "crypto.hpp"
#include "api/functions.hpp"
#include "api/login_page.hpp"
#include "api/routes.hpp"
#include "api/runs.hpp"
#include "economy/display_names.hpp"
#include "economy/runs.hpp"
#include "economy/social.hpp"
#include "api/operator_endpoints.hpp"
#include "api/recovery.hpp"
#include "text.hpp"
#include "economy/tournaments.hpp"
#include "web/web_root.hpp"

namespace hoserush::server {
namespace {

// Counted in bytes of the decoded string, not in characters: an identifier of 64 two-byte UTF-8
// characters is exactly at the limit.
constexpr std::size_t kMaxCustomIdBytes = 128;
// The longest page of the leaderboards, and equally of the payout list and the settled
// tournaments. A larger count is refused with 400, not cut down to 100.
constexpr std::int64_t kMaxLeaderboardCount = 100;

// The player behind the request's ticket, read from the store when this instance has not seen
// the ticket yet; with `may_read` false, none then.
std::optional<std::string> TicketOwner(Core& core, const RequestView& request, bool may_read) {
    std::string auth = request.Header("Authorization");
    const std::string scheme = "Bearer ";
    // The length test comes first and uses <=, so "Bearer " with nothing behind it is a 401 and
    // the substr below has at least one character to hash.
    if (auth.size() <= scheme.size() || !EqualsIgnoreCase(auth.substr(0, scheme.size()), scheme))
        throw ApiError{401, "unauthorized", "Send Authorization: Bearer <session_ticket>."};
    // Cache and store are both asked by this hash; the ticket in plain is not looked up anywhere.
    std::string hash = Sha256Hex(auth.substr(scheme.size()));
    std::int64_t now_ms = ToMillis(core.Now());
    std::optional<std::string> player;
    // An entry that has expired counts as not found here, so such a ticket still goes to the
    // store, which has the last word before the 401.
    if (std::string kept; core.sessions.Find(hash, now_ms, kept)) player = std::move(kept);
    // An empty result means only that the answer would need a store read, not that the ticket is
    // bad. RouteQueued passes it on as false and leaves the request to a caller that may wait.
    if (!player && !may_read) return std::nullopt;
    if (!player) {
        std::optional<std::int64_t> expires;
        // Owner and expiry come from one read. The cache needs the expiry with the owner, or it
        // would go on accepting the ticket after the session has ended.
        core.store->Read([&](Tx& tx) {
            player = tx.SessionPlayer(hash, now_ms);
            if (player) expires = tx.SessionExpiry(hash);
        });
        if (!player)
            throw ApiError{401, "unauthorized", "The session ticket is unknown or expired."};
        core.sessions.Remember(hash, *player, *expires);
    }
    return player;
}

// With `may_read` true, TicketOwner either throws the 401 or returns a player, so the dereference
// holds.
std::string ResolveTicket(Core& core, const RequestView& request) {
    return *TicketOwner(core, request, true);
}

// Eight random bytes, 16 hex digits, drawn again until no player has them. It has to run in the
// transaction that inserts the player, as Login does, so that the test and the insert see the same
// store.
std::string NewPlayerId(Tx& tx) {
    for (;;) {
        std::string id = Hex(RandomBytes(8), true);
        if (!tx.FindPlayer(id)) return id;
    }
}

}  // namespace

// Returns an empty string when the header is missing, which PostStatistics takes as "no replay
// protection". A bad key is a 400 rather than being ignored, since the client would otherwise
// believe its retry was covered.
std::string IdempotencyKey(const RequestView& request) {
    std::string key = request.Header("Idempotency-Key");
    if (key.size() > 128)
        throw ApiError{400, "invalid_argument", "An Idempotency-Key has at most 128 characters."};
    // The loop variable is unsigned so that bytes of 0x80 and above, as in UTF-8 text, compare as
    // large values and are refused. What passes is 0x21 to 0x7E.
    for (unsigned char c : key)
        if (c <= 0x20 || c >= 0x7F)
            throw ApiError{400, "invalid_argument",
                           "An Idempotency-Key is printable ASCII without spaces."};
    return key;
}

// Sends the stored text unchanged with the default status 200. Only the extra header tells the
// client that the request was not carried out a second time.
HttpResponse Replayed(const std::string& body) {
    HttpResponse r;
    r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    r.headers.emplace_back("Idempotent-Replayed", "true");
    r.body = body;
    return r;
}

// Reads through the caller's transaction, so Login sees the balances it has just opened and
// GetInventory gets figures that belong to the same read as the items. `now` decides which day
// "SR" is summed for.
Json VirtualCurrency(Tx& tx, const std::string& player, TimePoint now) {
    return Json{{"SR", SatsRedeemedToday(tx, player, now)},
                {"BTC", tx.Balance(player, kSats)},
                {"ZLR", tx.Balance(player, kTokens)}};
}

bool SessionCache::Find(std::string_view hash, std::int64_t now_ms, std::string& player) {
    Shard& shard = ShardOf(hash);
    std::lock_guard lock(shard.mutex);
    auto it = shard.entries.find(hash);
    // A ticket is dead in the very millisecond it expires: with expires_ms 1000 it is good at 999
    // and gone at 1000. The stale entry is left in place; it goes when the shard is cleared.
    if (it == shard.entries.end() || it->second.expires_ms <= now_ms) return false;
    // Copied while the lock is held, because a concurrent Remember may clear the shard and destroy
    // the entry.
    player.assign(it->second.player);
    return true;
}

// Login calls this after its write has returned and TicketOwner after reading the session, so what
// enters the cache is already in the store. Keep that order: an entry made before a write that
// then fails would let in a ticket the store does not know.
void SessionCache::Remember(const std::string& hash, const std::string& player,
                            std::int64_t expires_ms) {
    Shard& shard = ShardOf(hash);
    std::lock_guard lock(shard.mutex);
    // Crude but bounded: a full shard starts over; the store still knows every ticket.
    if (shard.entries.size() >= kMaxPerShard) shard.entries.clear();
    shard.entries[hash] = {player, expires_ms};
}

namespace {

// Finds or creates the player, opens a session and answers with its ticket. The decision is made
// inside one write transaction, which leaves its outcome in local flags; the refusals are thrown
// only after the write, once the account token is settled.
HttpResponse Login(Core& core, const RequestView& request) {
    const LimitSettings& limits = core.settings.limits;
    // Taken before the body is parsed, so malformed logins use up the address's allowance too.
    LimitAddress(core, core.limiters.logins, limits.logins_per_address, request, "Too many logins");
    Json body = ParseBody(request);
    if (!body.contains("custom_id") || !body["custom_id"].is_string())
        throw ApiError{400, "invalid_argument", "custom_id must be a string."};
    std::string custom_id = body["custom_id"].get<std::string>();
    if (custom_id.empty() || custom_id.size() > kMaxCustomIdBytes)
        throw ApiError{400, "invalid_argument", "custom_id must be 1 to 128 bytes long."};
    bool create = false;
    // A null create_account is treated like a missing one: no account is made. Any other value
    // that is not a boolean is refused rather than converted.
    if (body.contains("create_account") && !body["create_account"].is_null()) {
        if (!body["create_account"].is_boolean())
            throw ApiError{400, "invalid_argument", "create_account must be a boolean."};
        create = body["create_account"].get<bool>();
    }
    TimePoint now = core.Now();
    std::int64_t now_ms = ToMillis(now);
    // Only a created account counts: its token is taken before the write (so that concurrent
    // logins cannot all slip through) and given back when the account existed already.
    const std::string address = AddressKey(request.raw.remote_address);
    bool reserved = false;
    // Starts as admitted, so a login without an address (in-process) or without create_account
    // never meets the creation limit. `reserved` notes separately whether a token was really taken
    // and may have to be given back.
    Admission creation{true, {}};
    if (create && !address.empty()) {
        creation = core.limiters.accounts.Take(address, limits.accounts_per_address, now);
        reserved = creation.served;
    }
    // Made outside the transaction. Only the hash goes into the store and the cache; the ticket
    // itself appears once, in this answer, and cannot be recovered from either.
    std::string ticket = RandomToken(32);
    std::string ticket_hash = Sha256Hex(ticket);
    // The identifier is the login's only credential, so the store keeps its hash as it keeps a
    // ticket's. The game's identifiers are 128 random bits: a plain hash is enough.
    const std::string custom_id_hash = Sha256Hex(custom_id);
    std::optional<PlayerRecord> player;
    bool created = false;
    bool creation_refused = false;
    Json currency;
    // Resets its flags first, so that its outcome does not depend on an earlier run of the same
    // lambda. Lookup, insert, balances and session share the one transaction: a failure leaves no
    // player without balances and no session without a player.
    auto write = [&](Tx& tx) {
        created = false;
        creation_refused = false;
        player = tx.FindPlayerByCustomIdHash(custom_id_hash);
        if (!player) {
            // Leaves `player` empty and nothing written; after the write that becomes the 404.
            if (!create) return;
            // Looked at only when the account does not exist. An address that has used up its
            // creations can therefore still log in to its existing accounts, even with
            // create_account true.
            if (!creation.served) {
                creation_refused = true;
                return;
            }
            player =
                PlayerRecord{NewPlayerId(tx), custom_id_hash, std::nullopt, std::nullopt, now_ms};
            tx.InsertPlayer(*player);
            tx.OpenBalance(player->id, kSats);
            tx.OpenBalance(player->id, kTokens);
            created = true;
        }
        // The expiry is stored as an absolute time in milliseconds. With the default session_ttl
        // of 24 hours that is now_ms + 86400000, and the cache entry below gets the same sum, so
        // both end the session together.
        tx.InsertSession(ticket_hash, player->id,
                         now_ms + std::chrono::duration_cast<std::chrono::milliseconds>(
                                      core.settings.session_ttl)
                                      .count());
        currency = VirtualCurrency(tx, player->id, now);
    };
    try {
        core.store->Write(write);
    } catch (...) {
        // No account came of the failed write, so its token goes back before the error travels on.
        // Without this, a store outage would also use up the address's creations.
        if (reserved) core.limiters.accounts.Give(address, limits.accounts_per_address, now);
        throw;
    }
    // Given back only if it was taken: a refused Take leaves `reserved` false, and returning a
    // token then would raise the limit.
    if (reserved && !created)
        core.limiters.accounts.Give(address, limits.accounts_per_address, now);
    // Has to come before the 404 below: a refused creation leaves `player` empty as well, and the
    // client would be told to send create_account true, which it did.
    if (creation_refused)
        throw RateLimitedResponse(creation.retry_after,
                                  "Too many accounts created from this address");
    // Spares the ticket's first call the store read in TicketOwner, and lets RouteQueued take that
    // call on a thread that may not wait.
    if (player)
        core.sessions.Remember(ticket_hash, player->id,
                               now_ms + std::chrono::duration_cast<std::chrono::milliseconds>(
                                            core.settings.session_ttl)
                                            .count());
    if (!player)
        throw ApiError{404, "account_not_found",
                       "No account has this custom_id; send create_account true to make one."};
    return JsonResponse(200, Json{{"player_id", player->id},
                                  {"session_ticket", ticket},
                                  {"newly_created", created},
                                  {"virtual_currency", currency}});
}

// Picks its fields by hand, since the record also holds the hash of the login identifier. A player
// without a name gets display_name null; the field is not left out.
Json AccountJson(const PlayerRecord& player) {
    return Json{{"player_id", player.id},
                {"display_name", player.display_name ? Json(*player.display_name) : Json()}};
}

// A ticket found in the cache proves nothing about the player's row, so the row is looked up again
// and its absence is a 404.
HttpResponse GetAccount(Core& core, const std::string& player_id) {
    std::optional<PlayerRecord> player;
    core.store->Read([&](Tx& tx) { player = tx.FindPlayer(player_id); });
    if (!player) throw ApiError{404, "not_found", "The player is gone."};
    return JsonResponse(200, AccountJson(*player));
}

HttpResponse PutDisplayName(Core& core, const RequestView& request, const std::string& player_id) {
    Json body = ParseBody(request);
    if (!body.contains("display_name") || !body["display_name"].is_string())
        throw ApiError{400, "invalid_argument", "display_name must be a string."};
    std::string name = body["display_name"].get<std::string>();
    if (!ValidDisplayName(name))
        throw ApiError{400, "invalid_display_name",
                       "A display name has 3 to 25 characters and no control characters."};
    bool ok = false;
    std::optional<PlayerRecord> player;
    // The player is read back in the same transaction, so the answer shows what this write stored
    // and not the result of a later rename. A false from SetDisplayName is reported as a taken
    // name.
    core.store->Write([&](Tx& tx) {
        ok = tx.SetDisplayName(player_id, name, DisplayNameKey(name));
        player = tx.FindPlayer(player_id);
    });
    if (!ok) throw ApiError{409, "name_taken", "Another player already has this display name."};
    return JsonResponse(200, AccountJson(*player));
}

// Checks every entry before it opens the transaction, so one bad entry refuses the whole batch and
// nothing of it is stored.
HttpResponse PostStatistics(Core& core, const RequestView& request, const std::string& player) {
    Json body = ParseBody(request);
    if (!body.contains("statistics") || !body["statistics"].is_array())
        throw ApiError{400, "invalid_argument", "statistics must be an array."};
    struct Update {
        std::string name;
        Period period;
        std::int64_t value;
    };
    std::vector<Update> updates;
    for (const Json& entry : body["statistics"]) {
        if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
            throw ApiError{400, "invalid_argument", "Each statistic needs a string name."};
        std::string name = entry["name"].get<std::string>();
        auto period = StatisticPeriod(name);
        if (!period)
            throw ApiError{400, "unknown_statistic", "Unknown statistic \"" + name + "\"."};
        // A missing value is checked as null, so absent and wrongly typed values meet the same
        // test and the same message.
        const Json& value = entry.contains("value") ? entry["value"] : Json();
        if (!FitsInt32(value))
            throw ApiError{400, "invalid_argument",
                           "The value of \"" + name + "\" must be a 32-bit integer."};
        updates.push_back({name, *period, value.get<std::int64_t>()});
    }
    TimePoint now = core.Now();
    const std::string key = IdempotencyKey(request);
    // The hash is made from the parsed body written out again, so a retry that differs only in
    // white space counts as the same request. The prefix sets it apart from other uses of a key.
    const std::string request_hash = key.empty() ? "" : Sha256Hex("statistics\n" + body.dump());
    Json out = Json::array();
    std::optional<Tx::StoredAnswer> seen;
    core.store->Write([&](Tx& tx) {
        out = Json::array();
        // The lookup and the KeepAnswer below share this transaction with the scores. A retry
        // finds either both the scores and the answer, or neither, and in the second case it is
        // carried out in full.
        seen = key.empty() ? std::nullopt : tx.FindAnswer(player, key);
        if (seen) return;
        for (const Update& u : updates) {
            std::int64_t period = PeriodStart(u.period, now);
            // A score for a closed board is skipped without an error, and the rest of the batch
            // still counts.
            if (BoardClosed(tx, u.name, period)) continue;
            core.boards->Raise(tx, player, u.name, period, u.value, ToMillis(now));
        }
        // A second loop, after all scores are in, so that a name sent twice reports one final
        // value in both rows. The value is the stored one, not the one sent; the sent one is used
        // only when nothing is stored, as on a closed board the player has no score on.
        for (const Update& u : updates) {
            std::int64_t period = PeriodStart(u.period, now);
            out.push_back(
                Json{{"name", u.name},
                     {"value", tx.StatisticValue(player, u.name, period).value_or(u.value)}});
        }
        if (!key.empty())
            tx.KeepAnswer(player, key, request_hash, Json{{"statistics", out}}.dump(),
                          ToMillis(now));
    });
    // Handled outside the transaction, which wrote nothing in this case. The same key with a
    // different body is a 422: replaying the old answer would hide that the new scores were never
    // taken.
    if (seen) {
        if (seen->request_hash != request_hash)
            throw ApiError{422, "idempotency_key_reused",
                           "This Idempotency-Key was used for another request."};
        return Replayed(seen->body);
    }
    return JsonResponse(200, Json{{"statistics", out}});
}

// A JSON string literal; printable ASCII goes as it is, anything else through the library.
void AppendJsonString(std::string& out, const std::string& text) {
    bool plain = true;
    // UTF-8 bytes above 0x7F take the slow way whether char is signed or not: signed they are
    // negative and below 0x20, unsigned they are above 0x7e.
    for (char c : text)
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            plain = false;
            break;
        }
    if (!plain) {
        // The replace handler puts U+FFFD in place of invalid UTF-8. The default one throws, and a
        // single bad name would then cost the whole page.
        out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

// A number appended in place, without a string of its own on the way.
void AppendInt(std::string& out, std::int64_t value) {
    // The longest 64-bit value, -9223372036854775808, has 20 characters and to_chars writes no
    // terminator, so the conversion cannot run out of room and its error code needs no check.
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// Fetches the page first, then the verified scores and the runs behind them for just those rows.
// `entries`, `verified` and `runs` are parallel: index i means the same player in all three, so
// none may be sorted or filtered alone.
HttpResponse GetLeaderboard(Core& core, const RequestView& request, const std::string& player,
                            const std::string& statistic, bool around_me) {
    auto kind = StatisticPeriod(statistic);
    if (!kind) throw ApiError{404, "unknown_statistic", "Unknown statistic \"" + statistic + "\"."};
    TimePoint now = core.Now();
    std::int64_t period = PeriodStart(*kind, now);
    std::vector<RankedEntry> entries;
    // Around the player `start` is not read at all, and the default count is 1. The plain list
    // begins at 0 with 50 rows.
    if (around_me) {
        std::int64_t count = QueryInt(request, "count", 1, 1, kMaxLeaderboardCount);
        entries = core.boards->AroundPlayer(statistic, period, player, count);
    } else {
        std::int64_t start =
            QueryInt(request, "start", 0, 0, std::numeric_limits<std::int32_t>::max());
        std::int64_t count = QueryInt(request, "count", 50, 1, kMaxLeaderboardCount);
        entries = core.boards->Top(statistic, period, start, count);
    }
    // Beside each row's reported score, the player's best verified run of the period: the score
    // a prize is paid on. A reported score (a level's coin total, say) may be higher.
    const std::vector<std::optional<std::int64_t>> verified =
        core.boards->ValuesOf(VerifiedStatistic(statistic), period, entries);
    // And the run that made it, for anyone to watch.
    std::vector<WatchedRuns::Row> rows;
    rows.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        rows.push_back({entries[i].entry.player_id, verified[i]});
    // Periods are in seconds and the runs are asked for in milliseconds, hence the factor 1000. A
    // day starting at second 86400 becomes the range 86400000 to 172800000.
    const std::vector<std::optional<VerifiedRunRef>> runs = core.watched_runs.RunsOf(
        *core.store, period * 1000, NextPeriodStart(*kind, now) * 1000, rows);
    // Written straight out: a page of 50 is the hottest answer, and a document of 50 objects
    // cost more than finding the page.
    std::string body = "{\"entries\":[";
    // Only an estimate to save reallocations: 50 rows reserve 64 + 50 * 96 = 4864 bytes. Long
    // names simply make the string grow.
    body.reserve(64 + entries.size() * 96);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const RankedEntry& e = entries[i];
        // The text ends with "[" only before the first row, as each finished row ends with "}".
        // That last character is therefore enough to place the commas without a counter.
        if (body.back() != '[') body += ',';
        body += "{\"position\":";
        AppendInt(body, e.position);
        body += ",\"player_id\":";
        AppendJsonString(body, e.entry.player_id);
        body += ",\"display_name\":";
        if (e.display_name)
            AppendJsonString(body, *e.display_name);
        else
            body += "null";
        body += ",\"value\":";
        AppendInt(body, e.entry.value);
        if (verified[i]) {
            body += ",\"verified\":true,\"verified_score\":";
            AppendInt(body, *verified[i]);
        } else {
            body += ",\"verified\":false,\"verified_score\":null";
        }
        // Independent of `verified`: a row may have a verified score and still no run to show.
        // Both run fields are then null, so each row has the same set of fields.
        if (runs[i]) {
            body += ",\"verified_run_id\":";
            AppendJsonString(body, runs[i]->id);
            body += ",\"verified_run_build\":";
            AppendJsonString(body, runs[i]->build);
            body += '}';
        } else {
            body += ",\"verified_run_id\":null,\"verified_run_build\":null}";
        }
    }
    body += "],\"next_reset\":";
    AppendJsonString(body, FormatIsoUtc(NextPeriodStart(*kind, now)));
    body += '}';
    HttpResponse r;
    r.status = 200;
    r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    r.body = std::move(body);
    return r;
}

HttpResponse GetInventory(Core& core, const std::string& player) {
    Json items = Json::array();
    Json currency;
    TimePoint now = core.Now();
    // Items and balances come from one read, so a purchase happening meanwhile cannot show up in
    // only one of them.
    core.store->Read([&](Tx& tx) {
        for (const auto& item : tx.Items(player)) items.push_back(fn::ItemJson(item));
        currency = VirtualCurrency(tx, player, now);
    });
    return JsonResponse(200, Json{{"items", items}, {"virtual_currency", currency}});
}

// The player's latest payouts, newest first: how a withdrawal that was queued settles.
HttpResponse GetPayouts(Core& core, const RequestView& request, const std::string& player) {
    std::int64_t count = QueryInt(request, "count", 20, 1, kMaxLeaderboardCount);
    std::vector<PayoutRecord> payouts;
    core.store->Read([&](Tx& tx) { payouts = tx.Payouts(player, count); });
    Json rows = Json::array();
    // Times are stored in milliseconds and shown in whole seconds. A finished_ms of 0 means the
    // payout is still open and gives settled null, so 1970 is not shown as a date.
    for (const auto& p : payouts)
        rows.push_back(
            Json{{"id", p.id},
                 {"reference", p.reference},
                 {"kind", p.kind},
                 {"destination", p.destination},
                 {"currency", p.currency},
                 {"amount", p.amount},
                 {"status", p.status},
                 {"attempts", p.attempts},
                 {"created", FormatIsoUtc(p.created_ms / 1000)},
                 {"settled", p.finished_ms ? Json(FormatIsoUtc(p.finished_ms / 1000)) : Json()}});
    return JsonResponse(200, Json{{"payouts", rows}});
}

}  // namespace

// Returns normally only for the right key within its limit; otherwise it throws a 404, 401 or 429.
// Callers must run it before they read anything.
void RequireOperator(Core& core, const RequestView& request) {
    const std::string& expected = core.settings.admin_key_sha256;
    // Without a configured key the path answers just as an unknown one does, before the header is
    // looked at.
    if (expected.empty()) throw ApiError{404, "not_found", "No such path: " + request.path};
    std::string auth = request.Header("Authorization");
    const std::string scheme = "Bearer ";
    // Kept as a flag because the test below relies on its short circuit: substr with a start past
    // the end of a short header would throw std::out_of_range and turn a 401 into a 500.
    bool bearer =
        auth.size() > scheme.size() && EqualsIgnoreCase(auth.substr(0, scheme.size()), scheme);
    const LimitSettings& limits = core.settings.limits;
    // The right key and the wrong ones fill buckets of their own: a flood of guesses from the
    // verifiers' address must not lock the verifiers out.
    if (!bearer || !ConstantTimeEquals(Sha256Hex(auth.substr(scheme.size())), FoldCase(expected))) {
        // Throws the 429 once the bucket for wrong keys is empty, so the 401 after it is reached
        // only while guesses are left.
        LimitAddress(core, core.limiters.operator_failures, limits.operator_failures_per_address,
                     request, "Too many wrong operator keys");
        throw ApiError{401, "unauthorized", "Send Authorization: Bearer <admin key>."};
    }
    LimitAddress(core, core.limiters.operator_calls, limits.operator_calls_per_address, request,
                 "Too many operator calls");
}

namespace {

// Who won which ended tournament, what was paid and when, latest first.
HttpResponse GetSettledTournaments(Core& core, const RequestView& request) {
    RequireOperator(core, request);
    std::int64_t count = QueryInt(request, "count", 50, 1, kMaxLeaderboardCount);
    // The default is the largest possible value, so without `before` the list begins at the latest
    // settlement.
    std::int64_t before = QueryInt(request, "before", std::numeric_limits<std::int64_t>::max(),
                                   std::numeric_limits<std::int64_t>::min(),
                                   std::numeric_limits<std::int64_t>::max());
    std::vector<SettlementRecord> settled;
    core.store->Read([&](Tx& tx) { settled = tx.Settlements(before, count); });
    Json rows = Json::array();
    for (const auto& s : settled) {
        // A kind TournamentPeriod does not know is shown with the length of a day, so that one odd
        // row does not fail the whole list.
        const Period period = TournamentPeriod(s.kind).value_or(Period::Day);
        // The prize is shown as 0 when the period had no winner, whatever amount the record holds.
        rows.push_back(
            Json{{"kind", s.kind},
                 {"period_start", FormatIsoUtc(s.period)},
                 {"period_end", FormatIsoUtc(NextPeriodStart(period, FromMillis(s.period * 1000)))},
                 {"winner", s.winner ? Json(*s.winner) : Json()},
                 {"display_name", s.winner_name ? Json(*s.winner_name) : Json()},
                 {"prize", s.winner ? s.prize : 0},
                 {"settled", FormatIsoUtc(s.at_ms / 1000)}});
    }
    return JsonResponse(200, Json{{"tournaments", rows}});
}

// A function call's body: its arguments and whether it goes into the event stream; throws the
// 400 answer.
struct FunctionRequest {
    Json args;
    bool record_event = false;
};

FunctionRequest ReadFunctionRequest(const RequestView& request) {
    Json body = ParseBody(request);
    FunctionRequest call;
    // Without args the field stays null and is passed on like that; judging it is left to the
    // function call, as each function wants different arguments.
    if (body.contains("args")) call.args = std::move(body["args"]);
    if (body.contains("record_event") && !body["record_event"].is_null()) {
        if (!body["record_event"].is_boolean())
            throw ApiError{400, "invalid_argument", "record_event must be a boolean."};
        call.record_event = body["record_event"].get<bool>();
    }
    return call;
}

// The answer to a call whose outcome is in; throws the error answers.
HttpResponse FunctionAnswer(FunctionOutcome& outcome) {
    // Each failed status leaves by an exception, so the code after the switch deals with Ok alone.
    // That is why RouteQueued has to call this inside a try.
    switch (outcome.status) {
        case FunctionOutcome::Status::UnknownFunction:
            throw ApiError{404, "unknown_function", outcome.error};
        case FunctionOutcome::Status::BadArgument:
            throw ApiError{400, "invalid_argument", outcome.error};
        case FunctionOutcome::Status::KeyReused:
            throw ApiError{422, "idempotency_key_reused", outcome.error};
        case FunctionOutcome::Status::Refused:
            throw ApiError{409, "refused", outcome.error};
        case FunctionOutcome::Status::Ok:
            break;
    }
    // A replay carries the finished text of the first answer, so it goes out as it is and the
    // result and logs of this outcome are not used.
    if (outcome.replayed) return Replayed(*outcome.replayed);
    return JsonResponse(
        200, Json{{"result", std::move(outcome.result)}, {"logs", std::move(outcome.logs)}});
}

// The waiting form: the calling thread stays here until the outcome is in. RouteQueued does the
// same steps but gets its outcome through a callback.
HttpResponse PostFunction(Core& core, const RequestView& request, const std::string& player,
                          const std::string& name) {
    FunctionRequest call = ReadFunctionRequest(request);
    FunctionOutcome outcome =
        CallFunction(core, player, name, call.args, call.record_event, IdempotencyKey(request));
    return FunctionAnswer(outcome);
}

// Matches by segment count and name. In the branches here the method is checked before the ticket,
// so a wrong method is a 405 and does not count against the player's calls. Login comes before the
// settlement and needs no ticket.
HttpResponse RouteV1(Core& core, const RequestView& request) {
    const auto& s = request.segments;  // s[0] == "v1"
    if (s.size() == 3 && s[1] == "login" && s[2] == "custom-id") {
        ExpectMethod(request, "POST");
        return Login(core, request);
    }
    // A tournament that ended is paid before any call can read it; after the first call of a day
    // this is one atomic read.
    SettleTournaments(core);
    if (auto answer = RouteRecovery(core, request)) return *answer;
    if (s.size() == 2 && s[1] == "account") {
        ExpectMethod(request, "GET");
        return GetAccount(core, TicketPlayer(core, request));
    }
    if (s.size() == 3 && s[1] == "account" && s[2] == "display-name") {
        ExpectMethod(request, "PUT");
        return PutDisplayName(core, request, TicketPlayer(core, request));
    }
    if (s.size() == 2 && s[1] == "statistics") {
        ExpectMethod(request, "POST");
        return PostStatistics(core, request, TicketPlayer(core, request));
    }
    if ((s.size() == 3 || (s.size() == 4 && s[3] == "around-me")) && s[1] == "leaderboards") {
        ExpectMethod(request, "GET");
        return GetLeaderboard(core, request, TicketPlayer(core, request), s[2], s.size() == 4);
    }
    if (s.size() == 2 && s[1] == "inventory") {
        ExpectMethod(request, "GET");
        return GetInventory(core, TicketPlayer(core, request));
    }
    if (s.size() == 2 && s[1] == "payouts") {
        ExpectMethod(request, "GET");
        return GetPayouts(core, request, TicketPlayer(core, request));
    }
    // The operator's key stands in for a session ticket here, so no player is resolved and no
    // player's call limit is touched.
    if (s.size() == 3 && s[1] == "admin" && s[2] == "tournaments") {
        ExpectMethod(request, "GET");
        return GetSettledTournaments(core, request);
    }
    if (s.size() == 3 && s[1] == "functions") {
        ExpectMethod(request, "POST");
        return PostFunction(core, request, TicketPlayer(core, request), s[2]);
    }
    if (auto answer = RouteRuns(core, request)) return *answer;
    throw ApiError{404, "not_found", "No such path: " + request.path};
}

}  // namespace

// The fallback is returned without the range check, so callers must pass one that fits. A value
// outside the range is an error and is not clamped: count=101 on a leaderboard gives a 400.
std::int64_t QueryInt(const RequestView& request, const char* name, std::int64_t fallback,
                      std::int64_t min, std::int64_t max) {
    auto it = request.query.find(name);
    if (it == request.query.end()) return fallback;
    std::int64_t v = 0;
    if (!ParseInt64(it->second, v) || v < min || v > max)
        throw ApiError{400, "invalid_argument",
                       std::string(name) + " must be a whole number from " + std::to_string(min) +
                           " to " + std::to_string(max) + "."};
    return v;
}

// `reason` is worded to continue "The body ...". Handlers rely on getting an object, so an array
// or a bare number is refused here.
Json ParseBody(const RequestView& request) {
    std::string reason;
    std::optional<Json> body = ReadBoundedJson<Json>(request.raw.body, reason);
    if (!body) throw ApiError{400, "invalid_json", "The body " + reason + "."};
    if (!body->is_object()) throw ApiError{400, "invalid_json", "The body must be a JSON object."};
    return std::move(*body);
}

// Compares names without regard to case and takes the first match. A missing header and an empty
// one both give an empty string, so callers cannot tell them apart.
std::string RequestView::Header(const std::string& name) const {
    for (const auto& [key, value] : raw.headers)
        if (EqualsIgnoreCase(key, name)) return value;
    return {};
}

std::string HttpResponse::Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (EqualsIgnoreCase(key, name)) return value;
    return {};
}

HttpResponse MethodNotAllowed(const std::string& allowed) {
    HttpResponse r = ErrorResponse(405, "method_not_allowed", "Use " + allowed + " here.");
    r.headers.emplace_back("Allow", allowed);
    return r;
}

// Throws a finished HttpResponse, which ErrorAnswer passes through unchanged so that the Allow
// header survives; an ApiError has no place for it. The comparison is exact, so HEAD is refused
// where GET is expected.
void ExpectMethod(const RequestView& request, const char* allowed) {
    if (request.raw.method != allowed) throw MethodNotAllowed(allowed);
}

HttpResponse Redirect(const std::string& location) {
    HttpResponse r;
    r.status = 302;
    r.headers.emplace_back("Location", location);
    // Keeps caches from storing the answer together with the address it points to.
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

HttpResponse JsonResponse(int status, const Json& body) {
    HttpResponse r;
    r.status = status;
    r.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
    // Invalid UTF-8 is replaced instead of throwing. This matters doubly for error answers, which
    // quote text from the request and are built while another error is being handled.
    r.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    return r;
}

HttpResponse ErrorResponse(int status, const std::string& code, const std::string& message) {
    return JsonResponse(status, Json{{"error", code}, {"message", message}});
}

HttpResponse RateLimitedResponse(std::chrono::nanoseconds wait, const std::string& what) {
    // Rounded once and used for both the message and the header, so the two cannot disagree.
    std::int64_t seconds = RetryAfterSeconds(wait);
    HttpResponse r = ErrorResponse(429, "rate_limited",
                                   what + "; try again in " + std::to_string(seconds) + " s.");
    r.headers.emplace_back("Retry-After", std::to_string(seconds));
    return r;
}

void LimitAddress(Core& core, RateLimiter& limiter, const RateLimit& limit,
                  const RequestView& request, const std::string& what) {
    // Behind a proxy this is the proxy's address: X-Forwarded-For is the client's to write.
    if (request.raw.remote_address.empty()) return;
    // Takes a token even if the request fails later. In-process requests have no address and
    // returned above without being counted.
    Admission a = limiter.Take(AddressKey(request.raw.remote_address), limit, core.Now());
    if (!a.served) throw RateLimitedResponse(a.retry_after, what + " from this address");
}

namespace {

// A call of `player` counted against the call limit; throws the 429 answer past it.
void TakeCall(Core& core, const std::string& player) {
    Admission a =
        core.limiters.calls.Take(player, core.settings.limits.calls_per_player, core.Now());
    if (!a.served) throw RateLimitedResponse(a.retry_after, "Too many calls for this player");
}

}  // namespace

// The call is counted after the ticket is resolved, so a bad ticket costs no player anything, and
// all sessions of one player share one allowance.
std::string TicketPlayer(Core& core, const RequestView& request) {
    std::string player = ResolveTicket(core, request);
    TakeCall(core, player);
    return player;
}

// Chooses the threads from method and target alone, without checking either. A wrong choice would
// not change the answer, but it could make a serving thread wait for a commit or an outside
// service.
Lane LaneOf(const HttpRequest& request) {
    const std::string& target = request.target;
    std::string_view path = std::string_view(target).substr(0, target.find('?'));
    const std::string_view functions = "/v1/functions/";
    if (StartsWith(path, functions)) {
        auto name = PercentDecode(path.substr(functions.size()), false);
        auto kind = name ? KindOfFunction(*name) : std::nullopt;
        // A bad escape or an unknown function ends in an error answer and writes nothing, so it
        // can stay on a serving thread.
        if (!kind || *kind == FunctionKind::Read) return Lane::Serving;
        return *kind == FunctionKind::Outside ? Lane::Outside : Lane::Commit;
    }
    // The development pages write their codes and tokens even on GET.
    if ((request.method == "GET" || request.method == "HEAD") && !StartsWith(path, "/dev/"))
        return Lane::Serving;
    return Lane::Writes;
}

namespace {

// The request as the routes read it; throws the 400 answer for a target they cannot read.
RequestView ViewOf(const HttpRequest& raw) {
    // The view keeps a reference to `raw`, so the request must outlive it. RouteQueued therefore
    // copies or moves what its queued call needs.
    const std::string& target = raw.target;
    std::size_t q = target.find('?');
    std::string raw_path = target.substr(0, q);
    if (raw_path.empty() || raw_path[0] != '/')
        throw ApiError{400, "bad_request", "The request target must start with /."};
    auto path = PercentDecode(raw_path, false);
    auto query = ParseQuery(q == std::string::npos ? "" : target.substr(q + 1));
    if (!path || !query)
        throw ApiError{400, "bad_request", "The request target has a bad % escape."};
    RequestView request{raw, *path, {}, std::move(*query)};
    // Split the raw path so that an escaped "/" stays inside its segment.
    for (std::size_t start = 1; start <= raw_path.size();) {
        // "/v1/functions/a%2Fb" gives the segments v1, functions and a/b. A slash at the end adds
        // an empty segment, and "/" alone gives a single empty one, which is why the loop runs up
        // to and including the size.
        std::size_t end = raw_path.find('/', start);
        if (end == std::string::npos) end = raw_path.size();
        request.segments.push_back(
            PercentDecode(raw_path.substr(start, end - start), false).value_or(""));
        start = end + 1;
    }
    return request;
}

// The answer to what a handler threw.
HttpResponse ErrorAnswer(Core& core, std::exception_ptr thrown) {
    // Turns each kind of exception into an answer. ApiError and HttpResponse are meant for the
    // client; store and other standard errors are logged in detail and answered in general words,
    // so internals do not reach the client.
    try {
        std::rethrow_exception(thrown);
    } catch (const ApiError& e) {
        return ErrorResponse(e.status, e.code, e.message);
    } catch (const HttpResponse& r) {
        return r;
    } catch (const StoreError& e) {
        core.Log(std::string("store error: ") + e.what());
        return ErrorResponse(503, "store_unavailable", "The store failed to answer.");
    } catch (const std::exception& e) {
        core.Log(std::string("internal error: ") + e.what());
        return ErrorResponse(500, "internal", "The server failed to answer.");
    }
}

// What `answer` makes of the request, its errors as their answers.
template <class Answer>
HttpResponse Answered(Core& core, const HttpRequest& raw, Answer&& answer) {
    // ViewOf runs inside the try as well, so a target that cannot be read becomes a 400 like any
    // error of a handler.
    try {
        return answer(ViewOf(raw));
    } catch (...) {
        return ErrorAnswer(core, std::current_exception());
    }
}

// A file of the browser build; without `web-root` (the embedded game) there are none.
HttpResponse WebFile(Core& core, const RequestView& request) {
    const std::string& root = core.settings.web_root;
    if (root.empty()) throw ApiError{404, "not_found", "No such path: " + request.path};
    const std::string& method = request.raw.method;
    if (method != "GET" && method != "HEAD") throw MethodNotAllowed("GET, HEAD");
    const std::string accept = request.Header("Accept-Encoding");
    const std::string if_none_match = request.Header("If-None-Match");
    std::optional<HttpResponse> file =
        ServeWebFile(root, WebFileRequest{request.segments, accept, if_none_match});
    if (!file) throw ApiError{404, "not_found", "No such file: " + request.path};
    return std::move(*file);
}

}  // namespace

HttpResponse Route(Core& core, const HttpRequest& raw) {
    return Answered(core, raw, [&](const RequestView& request) -> HttpResponse {
        // The limit depends on the target, as some paths accept larger bodies than others. It is
        // checked before any routing, so an oversized body is not parsed.
        const std::size_t body_limit = BodyLimit(core.settings, raw.target);
        if (raw.body.size() > body_limit)
            return ErrorResponse(
                413, "payload_too_large",
                "The body is larger than " + std::to_string(body_limit) + " bytes.");
        if (!KnownPath(request.segments))
            return ErrorResponse(404, "not_found", "No such path: " + request.path);
        if (IsWebFilePath(request.segments)) return WebFile(core, request);
        if (!request.segments.empty() && request.segments[0] == "v1") return RouteV1(core, request);
        if (auto answer = RouteOperatorEndpoints(core, request)) return *answer;
        if (auto answer = RouteLoginPage(core, request)) return *answer;
        if (auto answer = RouteStandIns(core, request)) return *answer;
        return ErrorResponse(404, "not_found", "No such path: " + request.path);
    });
}

// False means nothing was counted or answered and the caller must come again with `may_wait` true.
// True means `answer` has been called or will be, possibly later from another thread. With
// `may_wait` false nothing here may read the store.
bool RouteQueued(Core& core, const HttpRequest& raw, std::function<void(HttpResponse)> answer,
                 bool may_wait) {
    try {
        const RequestView request = ViewOf(raw);
        const auto& s = request.segments;
        // A body over the limit does not count as a function call. It takes the ordinary way
        // through Route, which gives the 413.
        const bool call = raw.method == "POST" && s.size() == 3 && s[0] == "v1" &&
                          s[1] == "functions" &&
                          raw.body.size() <= BodyLimit(core.settings, raw.target);
        if (!call) {
            if (!may_wait) return false;
            answer(Route(core, raw));
            return true;
        }
        // As RouteV1 does before any call.
        if (may_wait)
            SettleTournaments(core);
        else if (TournamentsToSettle(core))
            return false;
        std::optional<std::string> player = TicketOwner(core, request, may_wait);
        if (!player) return false;
        // Comes after the last return of false. Taken earlier, a request handed back and tried
        // again would be counted twice.
        TakeCall(core, *player);
        FunctionRequest body = ReadFunctionRequest(request);
        // This frame and `request` are gone when the callback runs, so it holds its own copy of
        // `answer` and only refers to `core`, which must outlive the queue.
        QueueFunction(core, std::move(*player), s[2], std::move(body.args), body.record_event,
                      IdempotencyKey(request),
                      [&core, answer](FunctionOutcome outcome, std::exception_ptr failed) {
                          if (failed) {
                              answer(ErrorAnswer(core, failed));
                              return;
                          }
                          // The callback runs outside the try of this function, so refusals thrown
                          // by FunctionAnswer have to be caught here or the client would get no
                          // answer.
                          try {
                              answer(FunctionAnswer(outcome));
                          } catch (...) {
                              answer(ErrorAnswer(core, std::current_exception()));
                          }
                      });
    } catch (...) {
        // Covers what fails before the call is queued: a bad target, ticket, limit, body or key.
        // The request counts as answered, so the result is still true.
        answer(ErrorAnswer(core, std::current_exception()));
    }
    return true;
}

// Gives AdmitUpload the same view and error handling as a routed request, so a refusal it throws
// comes back as an ordinary answer.
HttpResponse AdmitLargeBody(Core& core, const HttpRequest& head) {
    return Answered(core, head,
                    [&](const RequestView& request) { return AdmitUpload(core, request); });
}

}  // namespace hoserush::server
