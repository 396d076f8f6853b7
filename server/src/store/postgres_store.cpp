// The PostgreSQL store: a pool of connections, one transaction per write (queued writes in
// batches, one transaction each). Writes are SERIALIZABLE
// and run again when PostgreSQL reports a serialisation failure or a deadlock, so every
// check-then-change holds across server instances without a lock in this process; reads are
// REPEATABLE READ, READ ONLY snapshots.
#include <pqxx/pqxx>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <random>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/migrations.hpp"
#include "store/record_rows.hpp"
#include "store/store.hpp"

namespace hoserush::server {
namespace {

// How long one write is run again after conflicts before its conflict is the caller's error.
// A time, not a count of tries: while any serializable transaction of the cluster stays open
// long (one waiting for a lock, in any database), PostgreSQL summarises old transactions and
// then cancels reads of rows they wrote, run alone or not, until that transaction ends. Fifty
// tries were over in half a second. Well inside the game's 15 s for a call.
constexpr auto kWritePatience = std::chrono::seconds(5);
// Tries among the other writes; after that many conflicts a write runs alone (see Write).
constexpr int kSharedAttempts = 10;
// Any constant the instances share: whoever migrates holds it, the others wait.
constexpr std::int64_t kMigrationLock = 0x686f736572757368;  // "hoserush"
// Every write holds this one shared for its transaction; a write that runs alone holds it
// exclusively from before its transaction begins until after it ends.
constexpr std::int64_t kWritersLock = 0x6872777269746573;  // "hrwrites"
// How a transaction begins: a write among the others (holding kWritersLock shared), a write
// that runs alone (holding it already), a read.
const std::string kBeginShared =
    "BEGIN ISOLATION LEVEL SERIALIZABLE;SELECT pg_advisory_xact_lock_shared(" +
    std::to_string(kWritersLock) + ");";
const std::string kBeginAlone = "BEGIN ISOLATION LEVEL SERIALIZABLE;";
const std::string kBeginRead = "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY;";

// One connection and the statements prepared on it, named by the address of their literal.
class PgConnection {
public:
    explicit PgConnection(const std::string& url) : c_(url) {}
    pqxx::connection& get() { return c_; }
    const std::string& Prepared(const char* sql) {
        auto it = names_.find(sql);
        if (it != names_.end()) return it->second;
        std::string name = "s" + std::to_string(names_.size());
        c_.prepare(name, sql);
        return names_.emplace(sql, std::move(name)).first->second;
    }
    // The same, registered with the server already: for an EXECUTE written out in a text.
    // libpqxx registers a statement when it is first run and again on a new connection, so this
    // asks it every time (nothing is sent once it is registered).
    const std::string& PreparedNow(const char* sql) {
        const std::string& name = Prepared(sql);
        c_.prepare_now(name);
        return name;
    }

private:
    pqxx::connection c_;
    // Belongs to this one connection: a prepared statement lives in its PostgreSQL session, so the
    // names must go when the connection goes.
    std::unordered_map<const char*, std::string> names_;
};

// What libpqxx can bind: text is copied, an absent optional is NULL.
inline std::string Param(std::string_view v) {
    return std::string(v);
}
inline const std::string& Param(const std::string& v) {
    return v;
}
inline const char* Param(const char* v) {
    return v;
}
// The pointer leads into the caller's optional, which must stay unchanged until the statement has
// run. An empty string inside the optional is bound as an empty text, not as NULL.
inline const char* Param(const std::optional<std::string>& v) {
    return v ? v->c_str() : nullptr;
}
inline std::int64_t Param(std::int64_t v) {
    return v;
}
inline std::int64_t Param(int v) {
    return v;
}

// The same values written into a statement's text, quoted by libpq for this connection.
inline std::string Literal(pqxx::connection& c, std::string_view v) {
    return "'" + c.esc(std::string(v)) + "'";
}
inline std::string Literal(pqxx::connection& c, const std::string& v) {
    return Literal(c, std::string_view(v));
}
inline std::string Literal(pqxx::connection& c, const char* v) {
    return Literal(c, std::string_view(v));
}
inline std::string Literal(pqxx::connection& c, const std::optional<std::string>& v) {
    return v ? Literal(c, std::string_view(*v)) : std::string("NULL");
}
inline std::string Literal(pqxx::connection&, std::int64_t v) {
    return std::to_string(v);
}
inline std::string Literal(pqxx::connection& c, int v) {
    return Literal(c, static_cast<std::int64_t>(v));
}

// One transaction on a leased connection, begun and ended by the store's own statements rather
// than libpqxx's, so that they travel with others: the BEGIN (and the writers' lock) goes out
// with the first statement, and the writes whose outcome nobody reads wait and go out with the
// next statement that is read, or with the COMMIT. A credit is then one round trip (its usage
// read, carrying the writes of the credit before it) and a batch of them one more for the
// commit, where each of its statements and the transaction's own took one each.
//
// The statements go as one text of EXECUTEs of the connection's prepared statements, their
// values quoted by libpq: a text of several statements takes no parameters. libpqxx's
// nontransaction only carries them; it never runs a statement again on a connection it opened
// anew (no retries), and a connection that fails is dropped by its lease.
class PgTransaction {
public:
    PgTransaction(PgConnection& c, std::string begin) : c_(c), tx_(c.get()), pending_(begin) {}
    ~PgTransaction() {
        if (!sent_ || over_ || !c_.get().is_open()) return;
        try {
            tx_.exec("ROLLBACK");
        } catch (const pqxx::failure&) {
            // The connection is dropped if it broke; its transaction ends with it.
        }
    }
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;

    // Runs now, with whatever waits before it.
    template <class... A>
    pqxx::result Run(const char* sql, const A&... args) {
        if (pending_.empty()) return tx_.exec_prepared(c_.Prepared(sql), Param(args)...);
        std::string text = std::move(pending_);
        pending_.clear();
        Append(text, sql, args...);
        sent_ = true;
        return tx_.exec(text);
    }
    // Runs with the next statement that is read, or with the commit; its failure fails that one.
    template <class... A>
    void Defer(const char* sql, const A&... args) {
        Append(pending_, sql, args...);
    }
    // Throws pqxx::in_doubt_error when the connection is lost while the COMMIT may have reached
    // the server: then it may or may not hold.
    void Commit() {
        std::string text = std::move(pending_);
        pending_.clear();
        text += "COMMIT";
        sent_ = true;
        over_ = true;
        try {
            tx_.exec(text);
        } catch (const pqxx::broken_connection& e) {
            throw pqxx::in_doubt_error(e.what());
        } catch (...) {
            over_ = false;  // a statement before the COMMIT failed: the transaction is open
            throw;
        }
    }

private:
    template <class... A>
    void Append(std::string& text, const char* sql, const A&... args) {
        text += "EXECUTE ";
        text += c_.PreparedNow(sql);
        if constexpr (sizeof...(A) > 0) {
            char separator = '(';
            ((text += separator, text += Literal(c_.get(), args), separator = ','), ...);
            text += ')';
        }
        text += ';';
    }

    PgConnection& c_;
    pqxx::nontransaction tx_;
    std::string pending_;
    bool sent_ = false;  // the BEGIN has gone out
    bool over_ = false;  // committed, or failed at its COMMIT
};

// A NULL reads as 0, so a caller that must tell the two apart has to check the field itself.
std::int64_t Int(const pqxx::field& f) {
    return f.is_null() ? 0 : f.as<std::int64_t>();
}
// A NULL reads as an empty string. Where NULL has a meaning of its own, such as a player without a
// display name, OptionalText keeps it apart.
std::string Text(const pqxx::field& f) {
    return f.is_null() ? std::string() : std::string(f.c_str(), f.size());
}
std::optional<std::string> OptionalText(const pqxx::field& f) {
    if (f.is_null()) return std::nullopt;
    return Text(f);
}
// A row as the shared record readers take it.
struct PgRow {
    const pqxx::row& row;
    std::int64_t Int(int column) const { return server::Int(row[column]); }
    std::string Text(int column) const { return server::Text(row[column]); }
};

class PgTx : public Tx {
public:
    explicit PgTx(PgTransaction& tx) : tx_(tx) {}

    // The hooks live in this object, so an attempt that is rolled back takes its hooks with it.
    // Write moves them out after the commit and runs them in the order they were added; Read does
    // not run them.
    void OnCommit(std::function<void()> fn) override { on_commit_.push_back(std::move(fn)); }
    std::vector<std::function<void()>>& CommitHooks() { return on_commit_; }

    std::optional<PlayerRecord> FindPlayer(std::string_view id) override {
        return ReadPlayer(
            Run("SELECT id, custom_id_hash, display_name, referred_by, created_ms "
                "FROM players WHERE id = $1",
                id));
    }
    std::optional<PlayerRecord> FindPlayerByCustomIdHash(std::string_view hash) override {
        return ReadPlayer(
            Run("SELECT id, custom_id_hash, display_name, referred_by, created_ms FROM players "
                "WHERE id = COALESCE((SELECT player_id FROM moved_devices WHERE custom_id_hash = "
                "$1), (SELECT id FROM players WHERE custom_id_hash = $1))",
                hash));
    }
    std::int64_t MoveDevices(std::string_view from, std::string_view to,
                             std::int64_t at_ms) override {
        auto moved =
            Run("UPDATE moved_devices SET player_id = $1, moved_ms = $2 WHERE player_id = $3", to,
                at_ms, from);
        // Its own device, unless that one had moved to another player before.
        auto own =
            Run("INSERT INTO moved_devices(custom_id_hash, player_id, moved_ms) "
                "SELECT custom_id_hash, $1, $2 FROM players WHERE id = $3 "
                "ON CONFLICT(custom_id_hash) DO NOTHING",
                to, at_ms, from);
        return static_cast<std::int64_t>(moved.affected_rows() + own.affected_rows());
    }
    void InsertPlayer(const PlayerRecord& p) override {
        Defer("INSERT INTO players(id, custom_id_hash, created_ms) VALUES($1, $2, $3)", p.id,
              p.custom_id_hash, p.created_ms);
    }
    bool SetDisplayName(std::string_view player, std::string_view name,
                        std::string_view folded) override {
        auto holder = Run("SELECT id FROM players WHERE display_name_key = $1", folded);
        if (!holder.empty() && Text(holder[0][0]) != player) return false;
        Run("UPDATE players SET display_name = $1, display_name_key = $2 WHERE id = $3", name,
            folded, player);
        Run("INSERT INTO display_names_version(id, version) VALUES(0, 1) "
            "ON CONFLICT(id) DO UPDATE SET version = display_names_version.version + 1");
        return true;
    }
    std::map<std::string, std::optional<std::string>> DisplayNames(
        const std::vector<std::string>& players) override {
        std::map<std::string, std::optional<std::string>> out;
        if (players.empty()) return out;
        // One statement for the whole page of a leaderboard, the ids passed as a JSON array.
        const std::string list = nlohmann::json(players).dump();
        auto rows =
            Run("SELECT id, display_name FROM players "
                "WHERE id IN (SELECT json_array_elements_text($1::json))",
                list);
        for (const auto& row : rows) out.emplace(Text(row[0]), OptionalText(row[1]));
        for (const auto& id : players) out.try_emplace(id, std::nullopt);
        return out;
    }
    bool DisplayNameKeysPending() override {
        return !Run("SELECT 1 FROM display_name_keys_pending").empty();
    }
    std::vector<PlayerRecord> NamedPlayers() override {
        auto rows =
            Run("SELECT id, custom_id_hash, display_name, referred_by, created_ms FROM players "
                "WHERE display_name IS NOT NULL ORDER BY created_ms, id");
        std::vector<PlayerRecord> out;
        for (const auto& row : rows)
            out.push_back(PlayerRecord{Text(row[0]), Text(row[1]), OptionalText(row[2]),
                                       OptionalText(row[3]), Int(row[4])});
        return out;
    }
    void ReplaceDisplayNameKeys(const std::vector<DisplayNameKeyOf>& keys,
                                const std::vector<DisplayNameReset>& resets,
                                std::int64_t at_ms) override {
        // Cleared first: a key may move to another player on its way to the new rule.
        Run("UPDATE players SET display_name_key = NULL");
        for (const auto& k : keys)
            Run("UPDATE players SET display_name_key = $1 WHERE id = $2", k.key, k.player_id);
        for (const auto& r : resets) {
            Run("UPDATE players SET display_name = NULL WHERE id = $1", r.player_id);
            Run("INSERT INTO display_name_resets(player_id, display_name, kept_by, at_ms) "
                "VALUES($1, $2, $3, $4) ON CONFLICT(player_id) DO UPDATE SET "
                "display_name = EXCLUDED.display_name, kept_by = EXCLUDED.kept_by, "
                "at_ms = EXCLUDED.at_ms",
                r.player_id, r.display_name, r.kept_by, at_ms);
        }
        Run("DELETE FROM display_name_keys_pending");
        Run("INSERT INTO display_names_version(id, version) VALUES(0, 1) "
            "ON CONFLICT(id) DO UPDATE SET version = display_names_version.version + 1");
    }
    void SetReferredBy(std::string_view player, std::string_view referrer) override {
        Run("UPDATE players SET referred_by = $1 WHERE id = $2", referrer, player);
    }
    void InsertSession(std::string_view hash, std::string_view player,
                       std::int64_t expires_ms) override {
        Defer("INSERT INTO sessions(ticket_hash, player_id, expires_ms) VALUES($1, $2, $3)", hash,
              player, expires_ms);
    }
    std::optional<std::string> SessionPlayer(std::string_view hash, std::int64_t now_ms) override {
        return OneText(
            Run("SELECT player_id FROM sessions WHERE ticket_hash = $1 AND expires_ms > $2", hash,
                now_ms));
    }
    std::optional<std::int64_t> SessionExpiry(std::string_view hash) override {
        auto r = Run("SELECT expires_ms FROM sessions WHERE ticket_hash = $1", hash);
        if (r.empty()) return std::nullopt;
        return Int(r[0][0]);
    }
    void DeleteExpiredSessions(std::int64_t now_ms) override {
        Run("DELETE FROM sessions WHERE expires_ms <= $1", now_ms);
    }

    void OpenBalance(std::string_view player, std::string_view currency) override {
        Defer(
            "INSERT INTO balances(player_id, currency, amount) VALUES($1, $2, 0) "
            "ON CONFLICT DO NOTHING",
            player, currency);
    }
    std::int64_t Balance(std::string_view player, std::string_view currency) override {
        return OneInt(Run("SELECT amount FROM balances WHERE player_id = $1 AND currency = $2",
                          player, currency));
    }
    bool Post(std::string_view player, std::string_view currency, std::int64_t delta,
              std::string_view reason, std::int64_t at_ms) override {
        // The balance and its ledger entry in one statement: the entry is written only where
        // the balance changed (a debit that would go below zero changes neither). A credit
        // always changes it, so it goes out with the next statement.
        if (delta < 0)
            return Run("WITH changed AS (UPDATE balances SET amount = amount + $3::bigint "
                       "WHERE player_id = $1::text AND currency = $2::text "
                       "AND amount + $3::bigint >= 0 RETURNING 1) "
                       "INSERT INTO ledger(player_id, currency, amount, reason, at_ms) "
                       "SELECT $1::text, $2::text, $3::bigint, $4::text, $5::bigint FROM changed",
                       player, currency, delta, reason, at_ms)
                       .affected_rows() == 1;
        Defer(
            "WITH changed AS (INSERT INTO balances(player_id, currency, amount) "
            "VALUES($1::text, $2::text, $3::bigint) ON CONFLICT(player_id, currency) "
            "DO UPDATE SET amount = balances.amount + $3::bigint RETURNING 1) "
            "INSERT INTO ledger(player_id, currency, amount, reason, at_ms) "
            "SELECT $1::text, $2::text, $3::bigint, $4::text, $5::bigint FROM changed",
            player, currency, delta, reason, at_ms);
        return true;
    }
    DailyUsage Usage(std::string_view player, std::string_view rule, std::int64_t day) override {
        auto r =
            Run("SELECT amount, calls FROM daily_usage WHERE player_id = $1 AND rule = $2 AND "
                "day = $3",
                player, rule, day);
        if (r.empty()) return {};
        return {Int(r[0][0]), Int(r[0][1])};
    }
    void AddUsage(std::string_view player, std::string_view rule, std::int64_t day,
                  std::int64_t amount) override {
        Defer(
            "INSERT INTO daily_usage(player_id, rule, day, amount, calls) "
            "VALUES($1, $2, $3, $4, 1) ON CONFLICT(player_id, rule, day) "
            "DO UPDATE SET amount = daily_usage.amount + $4, calls = daily_usage.calls + 1",
            player, rule, day, amount);
    }
    std::optional<WithdrawCounter> GetWithdrawCounter(std::string_view player) override {
        auto r = Run("SELECT day, amount FROM withdraw_counters WHERE player_id = $1", player);
        if (r.empty()) return std::nullopt;
        return WithdrawCounter{Int(r[0][0]), Int(r[0][1])};
    }
    void SetWithdrawCounter(std::string_view player, const WithdrawCounter& counter) override {
        Run("INSERT INTO withdraw_counters(player_id, day, amount) VALUES($1, $2, $3) "
            "ON CONFLICT(player_id) DO UPDATE SET day = $2, amount = $3",
            player, counter.day, counter.amount);
    }
    std::int64_t InsertPayout(const PayoutRecord& p) override {
        return OneInt(
            Run("INSERT INTO payouts(player_id, kind, destination, currency, amount, status, "
                "created_ms, lease_owner, lease_until_ms, reference) VALUES($1, $2, $3, $4, $5, "
                "$6, $7, $8, $9, $10) RETURNING id",
                p.player_id, p.kind, p.destination, p.currency, p.amount, p.status, p.created_ms,
                p.lease_owner, p.lease_until_ms, p.reference));
    }
    bool FinishPayout(std::int64_t id, std::string_view status, std::string_view reference,
                      std::int64_t at_ms) override {
        return Run("UPDATE payouts SET status = $1, provider_reference = $2, finished_ms = $3, "
                   "lease_owner = '', lease_until_ms = 0 WHERE id = $4 AND status = 'pending'",
                   status, reference, at_ms, id)
                   .affected_rows() == 1;
    }
    std::optional<PayoutRecord> ClaimPayout(std::string_view mine, std::string_view claimer,
                                            std::int64_t now_ms,
                                            std::int64_t lease_until_ms) override {
        // A payout another instance is claiming right now is passed over, not waited for.
        auto r = Run("SELECT " PAYOUT_COLUMNS
                     " FROM payouts WHERE status = 'pending' AND next_attempt_ms <= $1 AND "
                     "(lease_until_ms <= $1 OR lease_owner = $2) "
                     "ORDER BY next_attempt_ms, id LIMIT 1 FOR UPDATE SKIP LOCKED",
                     now_ms, mine);
        if (r.empty()) return std::nullopt;
        PayoutRecord found = ReadPayoutRow(PgRow{r[0]});
        Run("UPDATE payouts SET lease_owner = $1, lease_until_ms = $2 WHERE id = $3", claimer,
            lease_until_ms, found.id);
        found.lease_owner = std::string(claimer);
        found.lease_until_ms = lease_until_ms;
        return found;
    }
    void RetryPayoutLater(std::int64_t id, std::int64_t next_attempt_ms, std::string_view owner,
                          std::int64_t lease_until_ms, std::string_view error) override {
        Run("UPDATE payouts SET attempts = attempts + 1, next_attempt_ms = $1, last_error = $2, "
            "lease_owner = $3, lease_until_ms = $4 WHERE id = $5 AND status = 'pending'",
            next_attempt_ms, error, owner, lease_until_ms, id);
    }
    std::vector<PayoutRecord> Payouts(std::string_view player, std::int64_t limit) override {
        auto r = Run("SELECT " PAYOUT_COLUMNS
                     " FROM payouts WHERE player_id = $1 ORDER BY id DESC LIMIT $2",
                     player, limit);
        std::vector<PayoutRecord> out;
        for (const auto& row : r) out.push_back(ReadPayoutRow(PgRow{row}));
        return out;
    }
    std::int64_t PendingPayouts() override {
        return OneInt(Run("SELECT COUNT(*) FROM payouts WHERE status = 'pending'"));
    }
    std::int64_t AccountWithdrawn(std::string_view account, std::int64_t day) override {
        return OneInt(Run("SELECT amount FROM payout_account_days WHERE account = $1 AND day = $2",
                          account, day));
    }
    void AddAccountWithdrawn(std::string_view account, std::int64_t day,
                             std::int64_t delta) override {
        Run("INSERT INTO payout_account_days(account, day, amount) VALUES($1, $2, GREATEST(0, $3)) "
            "ON CONFLICT(account, day) DO UPDATE SET amount = GREATEST(0, "
            "payout_account_days.amount + $3)",
            account, day, delta);
    }

    void InsertRun(const RunRecord& r) override {
        Run("INSERT INTO tournament_runs(id, player_id, seed, started_ms, status) "
            "VALUES($1, $2, $3, $4, $5)",
            r.id, r.player_id, r.seed, r.started_ms, r.status);
    }
    std::optional<RunRecord> FindRun(std::string_view id) override {
        auto r = Run("SELECT " RUN_COLUMNS " FROM tournament_runs WHERE id = $1", id);
        if (r.empty()) return std::nullopt;
        return ReadRunRow(PgRow{r[0]});
    }
    bool QueueRun(std::string_view id, std::int64_t score, std::string_view build,
                  std::string_view recipe, std::int64_t at_ms) override {
        return Run("UPDATE tournament_runs SET status = 'queued', score = $1, build = $2, "
                   "recipe = $3, uploaded_ms = $4 WHERE id = $5 AND status = 'started'",
                   score, build, recipe, at_ms, id)
                   .affected_rows() == 1;
    }
    std::optional<RunRecord> ClaimRun(std::string_view build, std::string_view claimer,
                                      std::int64_t /*now_ms*/,
                                      std::int64_t lease_until_ms) override {
        // A run another verifier is claiming right now is passed over, not waited for.
        auto r = Run("SELECT " RUN_COLUMNS
                     " FROM tournament_runs WHERE build = $1 AND status = 'queued' "
                     "ORDER BY uploaded_ms, id LIMIT 1 FOR UPDATE SKIP LOCKED",
                     build);
        if (r.empty()) return std::nullopt;
        RunRecord found = ReadRunRow(PgRow{r[0]});
        Run("UPDATE tournament_runs SET status = 'verifying', lease_owner = $1, "
            "lease_until_ms = $2, attempts = attempts + 1 WHERE id = $3",
            claimer, lease_until_ms, found.id);
        found.status = "verifying";
        found.lease_owner = std::string(claimer);
        found.lease_until_ms = lease_until_ms;
        ++found.attempts;
        return found;
    }
    bool FinishRun(std::string_view id, std::string_view claimer, std::string_view status,
                   std::optional<std::int64_t> replayed, std::string_view reason,
                   std::int64_t at_ms) override {
        if (Run("UPDATE tournament_runs SET status = $1, replayed = $2, reason = $3, "
                "finished_ms = $4, lease_until_ms = 0 WHERE id = $5 AND status = 'verifying' "
                "AND lease_owner = $6",
                status, replayed.value_or(-1), reason, at_ms, id, claimer)
                .affected_rows() != 1)
            return false;
        Run("UPDATE run_verifiers SET lapses = 0 WHERE name = $1", claimer);
        return true;
    }
    std::vector<LapsedLease> LapseLeases(std::int64_t now_ms) override {
        auto r =
            Run("UPDATE tournament_runs SET status = 'queued' WHERE status = 'verifying' AND "
                "lease_until_ms <= $1 RETURNING id, lease_owner, lease_until_ms",
                now_ms);
        std::vector<LapsedLease> out;
        for (const auto& row : r) {
            PgRow lapsed{row};
            Run("INSERT INTO run_verifiers(name, lapses, lapsed_ms) VALUES($1, 1, $2) "
                "ON CONFLICT(name) DO UPDATE SET lapses = run_verifiers.lapses + 1, "
                "lapsed_ms = GREATEST(run_verifiers.lapsed_ms, EXCLUDED.lapsed_ms)",
                lapsed.Text(1), lapsed.Int(2));
            out.push_back({lapsed.Text(0), lapsed.Text(1)});
        }
        return out;
    }
    void SeeVerifier(std::string_view name, std::int64_t at_ms) override {
        Run("INSERT INTO run_verifiers(name, seen_ms) VALUES($1, $2) ON CONFLICT(name) "
            "DO UPDATE SET seen_ms = GREATEST(run_verifiers.seen_ms, EXCLUDED.seen_ms)",
            name, at_ms);
    }
    VerifierRecord FindVerifier(std::string_view name, std::int64_t now_ms) override {
        auto r = Run("SELECT " VERIFIER_COLUMNS("$1") " FROM run_verifiers v WHERE v.name = $2",
                     now_ms, name);
        if (!r.empty()) return ReadVerifierRow(PgRow{r[0]});
        VerifierRecord none;
        none.name = std::string(name);
        return none;
    }
    std::vector<VerifierRecord> Verifiers(std::int64_t since_ms, std::int64_t now_ms,
                                          std::int64_t limit) override {
        auto r = Run("SELECT " VERIFIER_COLUMNS("$1") " FROM run_verifiers v WHERE v.seen_ms >= $2 "
                     "ORDER BY v.seen_ms DESC, v.name LIMIT $3",
                     now_ms, since_ms, limit);
        std::vector<VerifierRecord> out;
        for (const auto& row : r) out.push_back(ReadVerifierRow(PgRow{row}));
        return out;
    }
    std::int64_t RunsAwaitingVerdict(std::int64_t from_ms, std::int64_t to_ms) override {
        return OneInt(
            Run("SELECT COUNT(*) FROM tournament_runs WHERE status IN ('queued', 'verifying') "
                "AND uploaded_ms >= $1 AND uploaded_ms < $2",
                from_ms, to_ms));
    }
    std::vector<RunRecord> RunsWithStatus(std::string_view status, std::int64_t limit) override {
        auto r = Run("SELECT " RUN_COLUMNS
                     " FROM tournament_runs WHERE status = $1 ORDER BY uploaded_ms DESC, id "
                     "LIMIT $2",
                     status, limit);
        std::vector<RunRecord> out;
        for (const auto& row : r) out.push_back(ReadRunRow(PgRow{row}));
        return out;
    }
    std::vector<RunRecord> PlayerRuns(std::string_view player, std::int64_t limit) override {
        auto r = Run("SELECT " RUN_COLUMNS
                     " FROM tournament_runs WHERE player_id = $1 AND status <> 'started' "
                     "ORDER BY started_ms DESC, id LIMIT $2",
                     player, limit);
        std::vector<RunRecord> out;
        for (const auto& row : r) out.push_back(ReadRunRow(PgRow{row}));
        return out;
    }
    std::optional<VerifiedRunRef> VerifiedRunOf(std::string_view player, std::int64_t score,
                                                std::int64_t from_ms, std::int64_t to_ms) override {
        auto r =
            Run("SELECT id, build FROM tournament_runs WHERE player_id = $1 AND status = "
                "'verified' AND score = $2 AND uploaded_ms >= $3 AND uploaded_ms < $4 "
                "ORDER BY finished_ms, id LIMIT 1",
                player, score, from_ms, to_ms);
        if (r.empty()) return std::nullopt;
        PgRow row{r[0]};
        return VerifiedRunRef{row.Text(0), row.Text(1)};
    }

    // Records a value only if it beats the player's old one, and gives the entry before and after
    // along with the board's new version. The first value for a player and period is accepted
    // whatever it is, and before then stays unset.
    std::optional<BoardChange> RaiseStatistic(std::string_view player, std::string_view name,
                                              std::int64_t period, std::int64_t value,
                                              std::int64_t at_ms) override {
        BoardChange change;
        auto old =
            Run("SELECT value, seq FROM statistics WHERE name = $1 AND period = $2 AND "
                "player_id = $3",
                name, period, player);
        if (!old.empty()) {
            // An equal value changes nothing, so the player keeps the earlier seq and with it the
            // better place among ties. Returning here also leaves the board's version alone.
            if (Int(old[0][0]) >= value) return std::nullopt;
            change.before = BoardEntry{std::string(player), Int(old[0][0]), Int(old[0][1])};
        }
        // The board's row is the one every writer of this board updates: PostgreSQL orders
        // their versions by its row lock, across instances.
        auto board =
            Run("INSERT INTO boards(name, period, version, next_seq) VALUES($1, $2, 1, 2) "
                "ON CONFLICT(name, period) DO UPDATE SET version = boards.version + 1, "
                "next_seq = boards.next_seq + 1 RETURNING version, next_seq - 1",
                name, period);
        if (board.empty()) throw StoreError("board update returned nothing");
        change.version = Int(board[0][0]);
        change.after = BoardEntry{std::string(player), value, Int(board[0][1])};
        // Overwrites the player's single row, so the table holds the latest value and seq and no
        // history.
        Run("INSERT INTO statistics(name, period, player_id, value, seq, updated_ms) "
            "VALUES($1, $2, $3, $4, $5, $6) ON CONFLICT(name, period, player_id) "
            "DO UPDATE SET value = $4, seq = $5, updated_ms = $6",
            name, period, player, value, change.after.seq, at_ms);
        return change;
    }
    // Returns no value for a player without a row, which keeps that apart from a stored 0.
    std::optional<std::int64_t> StatisticValue(std::string_view player, std::string_view name,
                                               std::int64_t period) override {
        auto r =
            Run("SELECT value FROM statistics WHERE name = $1 AND period = $2 AND player_id = $3",
                name, period, player);
        if (r.empty()) return std::nullopt;
        return Int(r[0][0]);
    }
    std::int64_t DisplayNamesVersion() override {
        return OneInt(Run("SELECT version FROM display_names_version WHERE id = 0"));
    }
    // Returns 0 for a board without changes, one below the first version RaiseStatistic gives out.
    std::int64_t BoardVersion(std::string_view name, std::int64_t period) override {
        return OneInt(
            Run("SELECT version FROM boards WHERE name = $1 AND period = $2", name, period));
    }
    // Best value first; among equal values the lower seq wins, which is the player who got there
    // first. Two players at 500 with seq 4 and 9 come out in that order.
    std::vector<BoardEntry> LoadBoard(std::string_view name, std::int64_t period) override {
        return Entries(
            Run("SELECT player_id, value, seq FROM statistics WHERE name = $1 AND period = $2 "
                "ORDER BY value DESC, seq ASC",
                name, period));
    }
    // Compares seq with a board version, which works because RaiseStatistic gives both the same
    // number. From version 7 it returns the entries with seq 8 and up. A player who improved
    // several times appears once, with the latest value. The rows come in no set order, and
    // version 0 yields the whole board.
    std::vector<BoardEntry> BoardChangesSince(std::string_view name, std::int64_t period,
                                              std::int64_t version) override {
        return Entries(
            Run("SELECT player_id, value, seq FROM statistics WHERE name = $1 AND period = $2 "
                "AND seq > $3",
                name, period, version));
    }

    bool IsEnrolled(std::string_view player, std::int64_t period) override {
        return !Run("SELECT 1 FROM enrolments WHERE period = $1 AND player_id = $2", period, player)
                    .empty();
    }
    // True only for the call that added the row; enrolling again keeps the first time and returns
    // false.
    bool Enrol(std::string_view player, std::int64_t period, std::int64_t at_ms) override {
        return Run("INSERT INTO enrolments(period, player_id, at_ms) VALUES($1, $2, $3) "
                   "ON CONFLICT DO NOTHING",
                   period, player, at_ms)
                   .affected_rows() == 1;
    }
    std::vector<std::int64_t> EnrolmentWeeks() override {
        return Ints(Run("SELECT DISTINCT period FROM enrolments ORDER BY period"));
    }
    // Finds the best player on the board that begins at start among those enrolled for a week that
    // overlaps the span from start to end. Ties go to the lower seq, as in LoadBoard, and without
    // a match there is no winner.
    std::optional<std::string> TopEnrolledPlayer(std::string_view statistic, std::int64_t start,
                                                 std::int64_t end) override {
        // Start and end are in seconds. With a start of 1209600 the lower bound is 1209600 -
        // 604800 = 604800, exclusive: a week beginning exactly there ends as the span starts and
        // does not overlap. The enrolment time is in milliseconds, hence end * 1000, and enrolling
        // at the very end is too late.
        constexpr std::int64_t kWeekSeconds = 7 * 86400;
        return OneText(Run(
            "SELECT player_id FROM statistics WHERE name = $1 AND period = $2 AND player_id IN "
            "(SELECT player_id FROM enrolments WHERE period > $3 AND period < $4 AND at_ms < $5) "
            "ORDER BY value DESC, seq ASC LIMIT 1",
            statistic, start, start - kWeekSeconds, end, end * 1000));
    }
    std::vector<std::int64_t> SettledTournaments(std::string_view kind) override {
        return Ints(Run("SELECT period FROM tournament_settlements WHERE kind = $1", kind));
    }
    // A settlement recorded before end_ms does not count; one recorded exactly at end_ms does.
    bool SettledAfter(std::string_view kind, std::int64_t period, std::int64_t end_ms) override {
        return !Run("SELECT 1 FROM tournament_settlements WHERE kind = $1 AND period = $2 AND "
                    "at_ms >= $3",
                    kind, period, end_ms)
                    .empty();
    }
    // True only when this call inserted the settlement. When a conflicting row exists it is kept
    // as it is and the call returns false, so work done only on true is not done twice. No winner
    // is stored as NULL.
    bool MarkTournamentSettled(std::string_view kind, std::int64_t period,
                               const std::optional<std::string>& winner, std::int64_t prize,
                               std::int64_t at_ms) override {
        return Run("INSERT INTO tournament_settlements(kind, period, winner, prize, at_ms) "
                   "VALUES($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
                   kind, period, winner, prize, at_ms)
                   .affected_rows() == 1;
    }
    // The LEFT JOIN keeps settlements without a winner, for which both the winner and the name are
    // empty. A winner who has no display name still has the id. The bound before is exclusive.
    std::vector<SettlementRecord> Settlements(std::int64_t before, std::int64_t limit) override {
        auto r =
            Run("SELECT s.kind, s.period, s.winner, p.display_name, s.prize, s.at_ms "
                "FROM tournament_settlements s LEFT JOIN players p ON p.id = s.winner "
                "WHERE s.period < $1 ORDER BY s.period DESC, s.kind LIMIT $2",
                before, limit);
        std::vector<SettlementRecord> out;
        for (const auto& row : r)
            out.push_back({Text(row[0]), Int(row[1]), OptionalText(row[2]), OptionalText(row[3]),
                           Int(row[4]), Int(row[5])});
        return out;
    }

    void GrantItem(std::string_view player, const ItemRecord& i) override {
        Run("INSERT INTO items(item_instance_id, player_id, item_id, item_class, display_name, "
            "annotation, purchase_ms, catalog_version, unit_price) "
            "VALUES($1, $2, $3, $4, $5, $6, $7, $8, $9)",
            i.item_instance_id, player, i.item_id, i.item_class, i.display_name, i.annotation,
            i.purchase_ms, i.catalog_version, i.unit_price);
    }
    std::vector<ItemRecord> Items(std::string_view player) override {
        auto r =
            Run("SELECT item_instance_id, item_id, item_class, display_name, annotation, "
                "purchase_ms, catalog_version, unit_price FROM items WHERE player_id = $1 "
                "ORDER BY purchase_ms, item_instance_id",
                player);
        std::vector<ItemRecord> out;
        for (const auto& row : r)
            out.push_back({Text(row[0]), Text(row[1]), Text(row[2]), Text(row[3]), Text(row[4]),
                           Int(row[5]), Text(row[6]), Int(row[7])});
        return out;
    }
    bool AddFollow(std::string_view player, std::string_view name, std::int64_t at_ms) override {
        return Run("INSERT INTO follows(player_id, name, at_ms) VALUES($1, $2, $3) "
                   "ON CONFLICT DO NOTHING",
                   player, name, at_ms)
                   .affected_rows() == 1;
    }
    void RecordEvent(std::string_view player, std::string_view name, std::int64_t at_ms) override {
        Defer("INSERT INTO events(player_id, name, at_ms) VALUES($1, $2, $3)", player, name, at_ms);
    }
    std::optional<LinkedAccount> FindLinkedAccount(std::string_view player) override {
        auto r = Run("SELECT gamertag, email, linked_ms FROM linked_accounts WHERE player_id = $1",
                     player);
        if (r.empty()) return std::nullopt;
        return LinkedAccount{Text(r[0][0]), Text(r[0][1]), Int(r[0][2])};
    }
    void UnlinkAccount(std::string_view player) override {
        Run("DELETE FROM linked_accounts WHERE player_id = $1", player);
    }
    void LinkAccount(std::string_view player, const LinkedAccount& account,
                     std::int64_t at_ms) override {
        Run("INSERT INTO linked_accounts(player_id, gamertag, email, linked_ms) "
            "VALUES($1, $2, $3, $4) ON CONFLICT(player_id) DO UPDATE SET gamertag = $2, "
            "email = $3, linked_ms = $4",
            player, account.gamertag, account.email, at_ms);
    }
    std::int64_t PlayersLinkedTo(std::string_view gamertag, std::string_view except) override {
        return OneInt(
            Run("SELECT COUNT(*) FROM linked_accounts WHERE "
                "translate(gamertag, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = "
                "translate($1, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') AND "
                "player_id <> $2",
                gamertag, except));
    }
    std::vector<std::string> LinkedPlayers(std::string_view gamertag, std::string_view except,
                                           std::int64_t limit) override {
        auto rows =
            Run("SELECT player_id FROM linked_accounts WHERE "
                "translate(gamertag, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') = "
                "translate($1, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz') AND "
                "player_id <> $2 ORDER BY linked_ms, player_id LIMIT $3",
                gamertag, except, limit);
        std::vector<std::string> out;
        for (const auto& row : rows) out.push_back(Text(row[0]));
        return out;
    }

    std::optional<StoredAnswer> FindAnswer(std::string_view player, std::string_view key) override {
        auto r = Run(
            "SELECT request_hash, body FROM idempotent_answers WHERE player_id = $1 AND key = $2",
            player, key);
        if (r.empty()) return std::nullopt;
        return StoredAnswer{Text(r[0][0]), Text(r[0][1])};
    }
    void KeepAnswer(std::string_view player, std::string_view key, std::string_view request_hash,
                    std::string_view body, std::int64_t at_ms) override {
        Defer(
            "INSERT INTO idempotent_answers(player_id, key, request_hash, body, at_ms) "
            "VALUES($1, $2, $3, $4, $5)",
            player, key, request_hash, body, at_ms);
    }

    void PutDirectoryEntry(std::string_view path, std::string_view json,
                           std::int64_t at_ms) override {
        Run("INSERT INTO directory(path, body, updated_ms) VALUES($1, $2, $3) "
            "ON CONFLICT(path) DO UPDATE SET body = $2, updated_ms = $3",
            path, json, at_ms);
    }
    std::optional<std::string> DirectoryEntry(std::string_view path) override {
        return OneText(Run("SELECT body FROM directory WHERE path = $1", path));
    }
    void InsertOAuthCode(std::string_view hash, const OAuthCodeRecord& code) override {
        Run("INSERT INTO dev_oauth_codes(code_hash, client_id, redirect_uri, code_challenge, "
            "gamertag, email, expires_ms) VALUES($1, $2, $3, $4, $5, $6, $7)",
            hash, code.client_id, code.redirect_uri, code.code_challenge, code.gamertag, code.email,
            code.expires_ms);
    }
    // Marks the code as used and reads it in one statement, so a second call with the same hash
    // finds used = 1 and gets nothing. The expiry is not tested here: an expired code is used up
    // as well and returned with its expires_ms, which the caller has to check.
    std::optional<OAuthCodeRecord> ConsumeOAuthCode(std::string_view hash) override {
        auto r =
            Run("UPDATE dev_oauth_codes SET used = 1 WHERE code_hash = $1 AND used = 0 "
                "RETURNING client_id, redirect_uri, code_challenge, gamertag, email, expires_ms",
                hash);
        if (r.empty()) return std::nullopt;
        const auto& row = r[0];
        return OAuthCodeRecord{Text(row[0]), Text(row[1]), Text(row[2]),
                               Text(row[3]), Text(row[4]), Int(row[5])};
    }
    void InsertOAuthToken(std::string_view hash, const LinkedAccount& user,
                          std::int64_t expires_ms) override {
        Run("INSERT INTO dev_oauth_tokens(token_hash, gamertag, email, expires_ms) "
            "VALUES($1, $2, $3, $4)",
            hash, user.gamertag, user.email, expires_ms);
    }
    // Uses the same exclusive expiry as SessionPlayer: at expires_ms itself the token no longer
    // counts.
    std::optional<LinkedAccount> OAuthTokenUser(std::string_view hash,
                                                std::int64_t now_ms) override {
        auto r =
            Run("SELECT gamertag, email FROM dev_oauth_tokens WHERE token_hash = $1 AND "
                "expires_ms > $2",
                hash, now_ms);
        if (r.empty()) return std::nullopt;
        return LinkedAccount{Text(r[0][0]), Text(r[0][1])};
    }
    void InsertWalletToken(std::string_view hash, std::string_view account,
                           std::int64_t expires_ms) override {
        Run("INSERT INTO dev_wallet_tokens(token_hash, account, expires_ms) VALUES($1, $2, $3)",
            hash, account, expires_ms);
    }
    std::optional<std::string> WalletTokenAccount(std::string_view hash,
                                                  std::int64_t now_ms) override {
        return OneText(
            Run("SELECT account FROM dev_wallet_tokens WHERE token_hash = $1 AND expires_ms > $2",
                hash, now_ms));
    }
    // A deposit that conflicts with a stored one adds nothing and returns false, so a caller can
    // repeat it without adding the amount twice.
    bool WalletDeposit(std::string_view reference, std::string_view account,
                       std::string_view symbol, std::int64_t amount, std::int64_t at_ms) override {
        return Run("INSERT INTO dev_wallet_deposits(reference, account, symbol, amount, at_ms) "
                   "VALUES($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
                   reference, account, symbol, amount, at_ms)
                   .affected_rows() == 1;
    }
    // The balance is not stored but summed from the deposits. SUM over no rows is NULL, which
    // COALESCE turns into 0.
    std::int64_t WalletBalance(std::string_view account, std::string_view symbol) override {
        return OneInt(
            Run("SELECT COALESCE(SUM(amount), 0) FROM dev_wallet_deposits WHERE account = $1 AND "
                "symbol = $2",
                account, symbol));
    }
    std::optional<WalletDepositRecord> FindWalletDeposit(std::string_view reference) override {
        auto r = Run("SELECT account, symbol, amount FROM dev_wallet_deposits WHERE reference = $1",
                     reference);
        if (r.empty()) return std::nullopt;
        return WalletDepositRecord{Text(r[0][0]), Text(r[0][1]), Int(r[0][2])};
    }

    void TouchProbe(std::int64_t at_ms) override {
        Defer(
            "INSERT INTO store_probe(id, at_ms) VALUES(0, $1) "
            "ON CONFLICT(id) DO UPDATE SET at_ms = $1",
            at_ms);
    }

private:
    template <class... A>
    pqxx::result Run(const char* sql, const A&... args) {
        return tx_.Run(sql, args...);
    }
    // A write whose outcome the caller does not read: it goes out with the next statement.
    template <class... A>
    void Defer(const char* sql, const A&... args) {
        tx_.Defer(sql, args...);
    }
    static std::int64_t OneInt(const pqxx::result& r) { return r.empty() ? 0 : Int(r[0][0]); }
    static std::optional<std::string> OneText(const pqxx::result& r) {
        if (r.empty()) return std::nullopt;
        return Text(r[0][0]);
    }
    static std::vector<std::int64_t> Ints(const pqxx::result& r) {
        std::vector<std::int64_t> out;
        for (const auto& row : r) out.push_back(Int(row[0]));
        return out;
    }
    static std::vector<BoardEntry> Entries(const pqxx::result& r) {
        std::vector<BoardEntry> out;
        for (const auto& row : r) out.push_back({Text(row[0]), Int(row[1]), Int(row[2])});
        return out;
    }
    static std::optional<PlayerRecord> ReadPlayer(const pqxx::result& r) {
        if (r.empty()) return std::nullopt;
        const auto& row = r[0];
        return PlayerRecord{Text(row[0]), Text(row[1]), OptionalText(row[2]), OptionalText(row[3]),
                            Int(row[4])};
    }

    PgTransaction& tx_;
    std::vector<std::function<void()>> on_commit_;
};

// Each file in its own transaction under one advisory lock, so that instances starting together
// apply it once: the second finds it recorded.
void ApplyMigrations(pqxx::connection& c) {
    for (const Migration& m : PostgresMigrations()) {
        pqxx::work w(c);
        // Held until this transaction ends, by commit or by rollback. It comes before the CREATE
        // TABLE because instances starting together could otherwise collide on creating the table
        // itself.
        w.exec_params("SELECT pg_advisory_xact_lock($1)", kMigrationLock);
        w.exec(
            "CREATE TABLE IF NOT EXISTS schema_migrations(number INTEGER PRIMARY KEY, "
            "name TEXT NOT NULL, applied_ms BIGINT NOT NULL)");
        // Skipping leaves without a commit, so the transaction rolls back and frees the lock.
        // Nothing is lost: a recorded number means the table was already there.
        if (!w.exec_params("SELECT 1 FROM schema_migrations WHERE number = $1", m.number).empty())
            continue;
        // Runs inside the open transaction, so a migration cannot use statements PostgreSQL
        // refuses there, such as CREATE INDEX CONCURRENTLY.
        w.exec(std::string(m.sql));
        // Recorded in the same transaction as the file's changes. If the file fails, neither
        // remains, and the next start tries that number again.
        w.exec_params(
            "INSERT INTO schema_migrations(number, name, applied_ms) "
            "VALUES($1, $2, (extract(epoch FROM now()) * 1000)::bigint)",
            m.number, std::string(m.name));
        w.commit();
    }
}

class PostgresStore : public Store {
public:
    explicit PostgresStore(const PostgresOptions& options) : url_(options.url) {
        if (url_.empty()) throw StoreError("the PostgreSQL store needs a connection string");
        try {
            auto first = std::make_unique<PgConnection>(url_);
            ApplyMigrations(first->get());
            idle_.push_back(std::move(first));
            for (int i = 1; i < std::max(1, options.connections); ++i)
                idle_.push_back(std::make_unique<PgConnection>(url_));
        } catch (const pqxx::failure& e) {
            throw StoreError(std::string("PostgreSQL: ") + e.what());
        }
        // Half the connections commit queued batches (a batch waits out a round trip per
        // statement, so batches in parallel are what raise the rate); the rest stay for reads
        // and for the writes that wait in Write.
        for (int i = 0; i < std::max(1, options.connections / 2); ++i)
            batch_writers_.emplace_back([this] { BatchLoop(); });
    }

    ~PostgresStore() override {
        {
            std::lock_guard lock(queue_mutex_);
            stopping_ = true;
        }
        queued_.notify_all();
        for (auto& t : batch_writers_) t.join();
    }

    void Read(const std::function<void(Tx&)>& fn) override {
        Lease lease(*this);
        try {
            PgTransaction tx(*lease.connection, kBeginRead);
            PgTx ptx(tx);
            fn(ptx);
            tx.Commit();
        } catch (const pqxx::broken_connection& e) {
            lease.broken = true;
            throw StoreError(std::string("PostgreSQL: ") + e.what());
        } catch (const pqxx::failure& e) {
            throw StoreError(std::string("PostgreSQL: ") + e.what());
        }
    }

    // One transaction per write: PostgreSQL commits many at once by itself, so a batch of
    // writes in one transaction would only make one conflict fail them all.
    //
    // Writers that keep meeting each other can make one of them lose every try: 64 writers on
    // 16 connections that all read the payouts' count lost one write in about 2 000 after 50
    // tries. So after kSharedAttempts conflicts a write runs alone, on every instance: it takes
    // kWritersLock exclusively before its transaction, which waits for the writes under way to
    // end and holds new ones at their first statement, and its snapshot is then newer than
    // every commit it could conflict with. A write that holds the lock shared before the
    // transaction's snapshot would not be enough, hence the lock outside the transaction.
    void Write(const std::function<void(Tx&)>& fn) override {
        const auto first = std::chrono::steady_clock::now();
        for (int attempt = 1;; ++attempt) {
            std::vector<std::function<void()>> hooks;
            {
                Lease lease(*this);
                std::optional<Alone> alone;
                try {
                    if (attempt > kSharedAttempts) alone.emplace(lease);
                    PgTransaction tx(*lease.connection, alone ? kBeginAlone : kBeginShared);
                    PgTx ptx(tx);
                    fn(ptx);
                    tx.Commit();
                    hooks = std::move(ptx.CommitHooks());
                } catch (const pqxx::transaction_rollback& e) {
                    // A serialisation failure or a deadlock: nothing committed, run it again.
                    if (std::chrono::steady_clock::now() - first >= kWritePatience)
                        throw StoreError(std::string("PostgreSQL: ") + e.what());
                    Backoff(attempt);
                    continue;
                } catch (const pqxx::in_doubt_error& e) {
                    // The commit was sent and the connection lost: it may or may not hold.
                    lease.broken = true;
                    throw StoreError(std::string("PostgreSQL, commit unknown: ") + e.what());
                } catch (const pqxx::broken_connection& e) {
                    lease.broken = true;
                    if (attempt >= 2) throw StoreError(std::string("PostgreSQL: ") + e.what());
                    continue;  // lost before the commit was sent: nothing holds
                } catch (const pqxx::failure& e) {
                    throw StoreError(std::string("PostgreSQL: ") + e.what());
                }
            }
            for (auto& hook : hooks) hook();
            return;
        }
    }

    // Group commit, as SQLite's: queued writes are taken in batches, each batch one
    // SERIALIZABLE transaction on one connection, so that one commit (and one flush of the
    // log) serves them all. A batch that does not commit as a whole (a conflict, a lost
    // connection, a write whose function throws) is run again write by write through Write,
    // with its tries and its run alone: the rule that `fn` may run again is what allows it, and
    // no write fails for another's sake. A commit whose outcome is unknown fails every write of
    // its batch as unknown, as it fails a single write.
    bool QueuesWrites() const override { return true; }

    void Queue(std::function<void(Tx&)> fn, WriteDone done) override {
        std::lock_guard lock(queue_mutex_);
        queue_.push_back({std::move(fn), std::move(done)});
        ++unanswered_;
        queued_.notify_one();
    }

    void WaitForQueued() override {
        std::unique_lock lock(queue_mutex_);
        answered_.wait(lock, [this] { return unanswered_ == 0; });
    }

private:
    struct QueuedWrite {
        std::function<void(Tx&)> fn;
        WriteDone done;
        std::exception_ptr error;
    };
    static constexpr std::size_t kMaxBatch = 32;

    // Takes whatever is queued, a batch at a time, until told to stop with nothing left.
    void BatchLoop() {
        std::unique_lock lock(queue_mutex_);
        for (;;) {
            queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::vector<QueuedWrite> batch;
            while (!queue_.empty() && batch.size() < kMaxBatch) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
            lock.unlock();
            CommitBatch(batch);
            for (QueuedWrite& w : batch) {
                try {
                    w.done(w.error);
                } catch (...) {
                    // An answer that fails to go out must not take the writer down with it.
                }
            }
            lock.lock();
            unanswered_ -= batch.size();
            if (unanswered_ == 0) answered_.notify_all();
        }
    }

    void CommitBatch(std::vector<QueuedWrite>& batch) {
        std::vector<std::function<void()>> hooks;
        bool committed = false;
        if (batch.size() > 1) {
            Lease lease(*this);
            try {
                PgTransaction tx(*lease.connection, kBeginShared);
                for (QueuedWrite& w : batch) {
                    PgTx ptx(tx);
                    w.fn(ptx);
                    for (auto& hook : ptx.CommitHooks()) hooks.push_back(std::move(hook));
                }
                tx.Commit();
                committed = true;
            } catch (const pqxx::in_doubt_error& e) {
                lease.broken = true;
                const auto unknown = std::make_exception_ptr(
                    StoreError(std::string("PostgreSQL, commit unknown: ") + e.what()));
                for (QueuedWrite& w : batch) w.error = unknown;
                return;
            } catch (const pqxx::broken_connection&) {
                lease.broken = true;  // lost before the commit was sent: nothing holds
            } catch (...) {
                // Nothing of the batch holds; each write runs again alone below.
            }
        }
        if (committed) {
            // In the order of the batch, which is the order the writes took effect in.
            for (auto& hook : hooks) hook();
            return;
        }
        for (QueuedWrite& w : batch) {
            try {
                Write(w.fn);
            } catch (...) {
                w.error = std::current_exception();
            }
        }
    }

    // A connection taken from the pool for one transaction. A broken one goes back empty and is
    // opened again by the next transaction that takes it.
    struct Lease {
        explicit Lease(PostgresStore& s) : store(s) {
            {
                std::unique_lock lock(store.mutex_);
                // Waits without a time limit until a place is free. The test on idle_ also covers
                // a wake-up that comes after another thread has already taken it.
                store.free_.wait(lock, [&] { return !store.idle_.empty(); });
                connection = std::move(store.idle_.back());
                store.idle_.pop_back();
            }
            // An empty place needs a new connection. It is opened after the mutex is released, so
            // a slow connect does not hold up threads that take or return other connections.
            if (!connection) {
                try {
                    connection = std::make_unique<PgConnection>(store.url_);
                } catch (const pqxx::failure& e) {
                    // The constructor is about to throw, and then the destructor does not run.
                    // Without this call the pool would lose a place for good with each failed
                    // connect.
                    GiveBack();
                    throw StoreError(std::string("PostgreSQL: ") + e.what());
                }
            }
        }
        ~Lease() {
            // Also catches a connection that closed without the broken flag being set. Resetting
            // it discards its statement names too, so the new connection prepares its statements
            // again.
            if (broken || (connection && !connection->get().is_open())) connection.reset();
            GiveBack();
        }
        void GiveBack() {
            std::lock_guard lock(store.mutex_);
            // May put back an empty pointer, which marks a place to be opened again. It goes to
            // the end, where the next Lease takes from, so a connection used recently is reused
            // first.
            store.idle_.push_back(std::move(connection));
            store.free_.notify_one();
        }
        pqxx::connection& get() { return connection->get(); }
        PostgresStore& store;
        std::unique_ptr<PgConnection> connection;
        bool broken = false;
    };

    // kWritersLock held exclusively on a leased connection, outside any transaction, for as
    // long as this lives. A connection that broke took the lock with it.
    struct Alone {
        explicit Alone(Lease& l) : lease(l) { Exec("SELECT pg_advisory_lock($1)"); }
        ~Alone() {
            try {
                if (lease.connection && lease.get().is_open())
                    Exec("SELECT pg_advisory_unlock($1)");
            } catch (const pqxx::failure&) {
                lease.broken = true;  // dropped, and the lock with it
            }
        }
        void Exec(const char* sql) {
            pqxx::nontransaction outside(lease.get());
            outside.exec_params(sql, kWritersLock);
            outside.commit();
        }
        Lease& lease;
    };

    // Sleeps for a random time between 0 and a limit that grows with the square of the attempt.
    static void Backoff(int attempt) {
        // Conflicting writers spread apart at random, a little more each time, up to 20 ms, so
        // that they do not meet again in step.
        thread_local std::minstd_rand random(std::random_device{}());
        // In microseconds: attempt 1 waits up to 100, attempt 5 up to 2500, attempt 14 up to
        // 19600, and from attempt 15, where 22500 exceeds the cap, up to 20000. The + 1 below
        // makes the limit itself possible.
        const int most = std::min(20000, 100 * attempt * attempt);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (most + 1)));
    }

    std::string url_;
    std::mutex mutex_;
    std::condition_variable free_;
    std::vector<std::unique_ptr<PgConnection>> idle_;  // an empty one is opened when taken
    std::mutex queue_mutex_;
    std::condition_variable queued_;
    std::condition_variable answered_;
    std::deque<QueuedWrite> queue_;
    std::size_t unanswered_ = 0;  // queued writes not answered yet
    bool stopping_ = false;
    std::vector<std::thread> batch_writers_;
};

}  // namespace

// Connects and migrates before it returns, so an unreachable server or a failing migration shows
// up here as a StoreError and not at the first read.
std::unique_ptr<Store> OpenPostgresStore(const PostgresOptions& options) {
    return std::make_unique<PostgresStore>(options);
}

}  // namespace hoserush::server
