// The SQLite store: one writer connection behind a mutex, a pool of reader connections, WAL.
// Writes are serialised (BEGIN IMMEDIATE), which is what keeps every balance check honest;
// several processes on the same file are serialised by SQLite's own lock and busy timeout.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crypto.hpp"
#include "store/migrations.hpp"
#include "store/record_rows.hpp"
#include "store/store.hpp"

namespace hoserush::server {
namespace {

// Ten seconds, used twice: as the busy handler's patience on each connection, and as the deadline
// for the retry loop in SwitchToWal, which the busy handler does not cover.
constexpr int kBusyTimeoutMs = 10000;

// Owns one SQLite handle and the statements prepared on it. It has no lock of its own, so its user
// must see to it that one thread at a time works on it: the store does so by lending readers out
// singly and by letting only the holder of the write turn use the writer.
class Connection {
public:
    Connection(const std::string& path, bool reader) {
        // NOMUTEX drops SQLite's per-connection mutex, which leaves the one-thread-at-a-time rule
        // to the callers. A reader is opened read-write as well and is restricted further down by
        // query_only.
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            // A failed open usually still yields a handle, which carries the message and has to be
            // closed. It is closed here because a constructor that throws gets no destructor call;
            // closing a null handle does nothing.
            std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw StoreError("cannot open database " + path + ": " + message);
        }
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
        // Extended codes carry detail in the higher bits, so a comparison with a primary code such
        // as SQLITE_BUSY has to mask the low byte first, as SwitchToWal does.
        sqlite3_extended_result_codes(db_, 1);
        if (reader) Exec("PRAGMA query_only = 1");
    }
    ~Connection() {
        // Statements go before the handle: sqlite3_close refuses to close a connection that still
        // has unfinalized statements, and the handle would stay open.
        for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void Exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            // The message is copied into a string before sqlite3_free releases SQLite's buffer.
            // Without a buffer the connection's own last error is used.
            std::string message = error ? error : sqlite3_errmsg(db_);
            sqlite3_free(error);
            throw StoreError(message);
        }
    }

    // A statement without parameters, prepared once (BEGIN, COMMIT, savepoints).
    void Run(const char* sql);

    // Statements are prepared once per connection and kept; the key is the literal's address.
    sqlite3_stmt* Prepare(const char* sql) {
        // The lookup compares pointers, not text. So `sql` must stay at its address, unchanged,
        // for as long as the connection lives, as a string literal does. A temporary buffer could
        // later be reused for other text at the same address and would get the old statement back.
        // Equal text at two addresses merely costs a second preparation.
        auto it = statements_.find(sql);
        if (it != statements_.end()) return it->second;
        sqlite3_stmt* stmt = nullptr;
        // PERSISTENT tells SQLite that the statement will be kept for long, so it avoids spending
        // its small pool of lookaside memory on it. The length -1 means that the text is read up
        // to its terminating zero.
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
            SQLITE_OK)
            throw StoreError(std::string("prepare failed: ") + sqlite3_errmsg(db_));
        statements_.emplace(sql, stmt);
        return stmt;
    }

    sqlite3* db() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// One use of a prepared statement: bind, step, read columns; reset when it goes out of scope.
class Query {
public:
    // The statement is borrowed from the connection's cache, so two live Query objects for the
    // same literal on one connection would share one cursor and one set of bindings. Let the first
    // go out of scope before the second starts; the inner blocks in SqliteTx end a read this way
    // before the writes that follow.
    Query(Connection& connection, const char* sql)
        : connection_(connection), stmt_(connection.Prepare(sql)) {}
    ~Query() {
        // A query left after its first row is still active until this reset. The result code is
        // ignored because Step has already thrown for a failed step, and a destructor must not
        // throw again.
        sqlite3_reset(stmt_);
        // The reset keeps bound values, so they are cleared separately; otherwise the cached
        // statement would hold the last caller's data, and a parameter left unbound next time
        // would silently reuse it.
        sqlite3_clear_bindings(stmt_);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    template <class... A>
    Query& Bind(const A&... args) {
        // The fold over the comma operator runs left to right, so the arguments land on parameters
        // 1, 2, 3 in the order written. With numbered placeholders one argument serves every use
        // of its number: Bind(player, currency, delta) fills ?1, ?2 and ?3 even where ?3 stands
        // twice in the SQL.
        int index = 1;
        (BindOne(index++, args), ...);
        return *this;
    }
    // true while there is a row to read.
    bool Step() {
        // Anything but a row or the end is an error, including a lock that was still busy after
        // the timeout. The exception is what makes the surrounding transaction roll back.
        int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw StoreError(std::string("query failed: ") + sqlite3_errmsg(connection_.db()));
    }
    // Steps to the end and drops the rows. Writes need it to be executed at all, and a RETURNING
    // statement needs it to be completed after its row has been read.
    void Run() {
        while (Step()) {
        }
    }
    // SQLite turns NULL into 0 here, so a column in which NULL means something must be tested with
    // IsNull or read through OptionalText.
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::string Text(int column) const {
        // The text is fetched before its size, because fetching may convert the value and so
        // change its byte count. The explicit size keeps embedded zero bytes. NULL becomes an
        // empty string.
        const unsigned char* text = sqlite3_column_text(stmt_, column);
        int size = sqlite3_column_bytes(stmt_, column);
        return text ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
    }
    std::optional<std::string> OptionalText(int column) const {
        if (IsNull(column)) return std::nullopt;
        return Text(column);
    }
    // SQLite keeps this count per connection, not per statement: it belongs to the INSERT, UPDATE
    // or DELETE completed last. Read it straight after Run. A conflict resolved by DO NOTHING
    // counts as 0, which is how the insert-once methods tell a new row from an existing one.
    int Changes() const { return sqlite3_changes(connection_.db()); }

private:
    void Check(int rc) {
        if (rc != SQLITE_OK)
            throw StoreError(std::string("bind failed: ") + sqlite3_errmsg(connection_.db()));
    }
    void BindOne(int i, std::string_view v) {
        // TRANSIENT makes SQLite take its own copy during the call, so the view may point into a
        // temporary that is gone by the time the statement is stepped.
        Check(sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    }
    // The overloads for std::string and const char* are needed although they only forward: both
    // types convert equally well to string_view and to optional<string>, and the call would be
    // ambiguous without an exact match.
    void BindOne(int i, const std::string& v) { BindOne(i, std::string_view(v)); }
    void BindOne(int i, const char* v) { BindOne(i, std::string_view(v)); }
    // An empty optional is stored as NULL, while an optional holding an empty string stays an
    // empty string; OptionalText keeps the same distinction when reading.
    void BindOne(int i, const std::optional<std::string>& v) {
        if (v)
            BindOne(i, std::string_view(*v));
        else
            Check(sqlite3_bind_null(stmt_, i));
    }
    void BindOne(int i, std::int64_t v) { Check(sqlite3_bind_int64(stmt_, i, v)); }
    void BindOne(int i, int v) { Check(sqlite3_bind_int64(stmt_, i, v)); }

    Connection& connection_;
    sqlite3_stmt* stmt_;
};

// Defined after Query because it needs the complete class. The temporary lives to the end of the
// expression, so the statement is reset before this returns and can be run again at once.
void Connection::Run(const char* sql) {
    Query(*this, sql).Run();
}

bool TableExists(Connection& c, const char* table) {
    Query q(c, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    q.Bind(table);
    return q.Step();
}

bool HasColumn(Connection& c, const char* table, std::string_view column) {
    Query q(c, "SELECT name FROM pragma_table_info(?)");
    q.Bind(table);
    bool present = false;
    while (q.Step()) present = present || q.Text(0) == column;
    return present;
}

// Needs schema_migrations to exist, which is why ApplyMigrations creates that table in its first
// transaction, before any migration is looked up.
bool Applied(Connection& c, int number) {
    Query q(c, "SELECT 1 FROM schema_migrations WHERE number = ?");
    q.Bind(number);
    return q.Step();
}

void RecordApplied(Connection& c, const Migration& m) {
    const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    Query(c, "INSERT INTO schema_migrations(number, name, applied_ms) VALUES(?, ?, ?)")
        .Bind(m.number, m.name, static_cast<std::int64_t>(now_ms))
        .Run();
}

// Runs `fn` in one write transaction (BEGIN IMMEDIATE also waits out another process migrating).
template <class F>
void InWriteTransaction(Connection& c, F&& fn) {
    // Outside the try block on purpose: when the lock cannot be had there is no transaction, and a
    // ROLLBACK would fail with an error of its own and hide the real one.
    c.Exec("BEGIN IMMEDIATE");
    try {
        fn();
        c.Exec("COMMIT");
    } catch (...) {
        c.Exec("ROLLBACK");
        throw;
    }
}

// Changing the journal needs the file to itself, and SQLite refuses at once instead of waiting
// when another process holds it (several instances opening a new file together): try again for
// as long as the busy timeout.
void SwitchToWal(Connection& c) {
    // The deadline uses the steady clock, so a change of the system time can neither cut the wait
    // short nor prolong it.
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    for (;;) {
        try {
            c.Exec("PRAGMA journal_mode = WAL");
            return;
        } catch (const StoreError&) {
            // Masking with 0xff brings an extended code back to its primary one:
            // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, which is SQLITE_BUSY. The code is
            // read straight after the failure, before another call on the connection can replace
            // it. Any other error, or one past the deadline, goes to the caller.
            if ((sqlite3_errcode(c.db()) & 0xff) != SQLITE_BUSY ||
                std::chrono::steady_clock::now() > give_up)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// sha256_hex(text): the login's own hash of a device identifier, for the migration that stops
// keeping identifiers in the clear.
void Sha256HexOf(sqlite3_context* context, int, sqlite3_value** args) {
    // As in Query::Text, the text is fetched before its byte count. A NULL argument gives a NULL
    // result, so rows without a value stay without one.
    const unsigned char* text = sqlite3_value_text(args[0]);
    if (!text) {
        sqlite3_result_null(context);
        return;
    }
    // SQLite calls this from C code, through which no C++ exception may pass. The failure is
    // handed over as an SQL error instead, which makes the migration's statement fail and its
    // transaction roll back.
    try {
        const std::string hash = Sha256Hex(std::string_view(
            reinterpret_cast<const char*>(text), std::size_t(sqlite3_value_bytes(args[0]))));
        sqlite3_result_text(context, hash.data(), int(hash.size()), SQLITE_TRANSIENT);
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    }
}

void RegisterMigrationFunctions(Connection& c) {
    // Functions are registered per connection, so only the one that runs the migrations knows
    // sha256_hex. DETERMINISTIC promises the same result for the same input, which lets SQLite use
    // the function in places that demand this, such as indexes.
    if (sqlite3_create_function_v2(c.db(), "sha256_hex", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                   nullptr, Sha256HexOf, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw StoreError(std::string("cannot register sha256_hex: ") + sqlite3_errmsg(c.db()));
}

// A file from before the numbered migrations has tables but no `schema_migrations`; its columns
// tell which of the later upgrades it holds already. Its first two files only create what is
// missing, so they run on it as on a new file.
void ApplyMigrations(Connection& c) {
    // Two stages. The first creates the bookkeeping table and, for an older file, records the
    // upgrades it already holds. The second runs each migration that is not recorded, in list
    // order. Each migration has a transaction of its own, so a failure keeps the earlier ones and
    // the next start goes on from there.
    const auto& all = SqliteMigrations();
    RegisterMigrationFunctions(c);
    InWriteTransaction(c, [&] {
        // Must be worked out before the CREATE TABLE below, after which schema_migrations exists
        // in every file. Being inside the write transaction, the answer cannot be changed by
        // another process in the meantime.
        const bool older = !TableExists(c, "schema_migrations") && TableExists(c, "players");
        c.Exec(
            "CREATE TABLE IF NOT EXISTS schema_migrations(number INTEGER PRIMARY KEY, "
            "name TEXT NOT NULL, applied_ms INTEGER NOT NULL)");
        if (!older) return;
        for (const Migration& m : all) {
            // Each test looks for one column as the sign that the whole numbered upgrade is
            // present. A file that has payouts.lease_owner but not payouts.reference gets number 3
            // recorded and still runs number 5. Numbers not listed here are not marked and run as
            // usual.
            const bool held = (m.number == 3 && HasColumn(c, "payouts", "lease_owner")) ||
                              (m.number == 4 && HasColumn(c, "tournament_settlements", "kind")) ||
                              (m.number == 5 && HasColumn(c, "payouts", "reference")) ||
                              (m.number == 7 && HasColumn(c, "players", "custom_id_hash"));
            if (held) RecordApplied(c, m);
        }
    });
    for (const Migration& m : all) {
        InWriteTransaction(c, [&] {
            // Asked again inside each write transaction: a second process starting at the same
            // time waits at BEGIN IMMEDIATE, then finds the number recorded and skips the
            // migration.
            if (Applied(c, m.number)) return;
            // The upgrade and its record commit together, so a crash between them leaves neither,
            // and no migration is half applied or run a second time.
            c.Exec(std::string(m.sql).c_str());
            RecordApplied(c, m);
        });
    }
}

// The queries and updates available inside one transaction on a borrowed connection. It neither
// begins nor commits: Read and RunBatch do that around it, so several calls made through one
// object take effect together or not at all. Methods that check and then write rely on the write
// transaction to keep the checked state from changing in between.
class SqliteTx : public Tx {
public:
    explicit SqliteTx(Connection& c) : c_(c) {}

    // Collected only. RunBatch takes the hooks after the job's savepoint is released and runs them
    // after the COMMIT, so a write that fails leaves none behind. Read does not run hooks.
    void OnCommit(std::function<void()> fn) override { on_commit_.push_back(std::move(fn)); }
    std::vector<std::function<void()>>& CommitHooks() { return on_commit_; }

    std::optional<PlayerRecord> FindPlayer(std::string_view id) override {
        Query q(c_,
                "SELECT id, custom_id_hash, display_name, referred_by, created_ms FROM players "
                "WHERE id = ?");
        q.Bind(id);
        return ReadPlayer(q);
    }
    std::optional<PlayerRecord> FindPlayerByCustomIdHash(std::string_view hash) override {
        // A moved device wins over the player's own hash: COALESCE takes the row in moved_devices
        // first and looks into players only when there is none. Both uses of ?1 are filled by the
        // single bound hash.
        Query q(c_,
                "SELECT id, custom_id_hash, display_name, referred_by, created_ms FROM players "
                "WHERE id = COALESCE((SELECT player_id FROM moved_devices WHERE custom_id_hash = "
                "?1), (SELECT id FROM players WHERE custom_id_hash = ?1))");
        q.Bind(hash);
        return ReadPlayer(q);
    }
    std::int64_t MoveDevices(std::string_view from, std::string_view to,
                             std::int64_t at_ms) override {
        // Devices that were moved to `from` earlier are redirected as well. This keeps moves one
        // step deep: after A to B and then B to C, the device of A points straight at C, so the
        // lookup by hash needs no chain.
        Query moved(c_, "UPDATE moved_devices SET player_id = ?, moved_ms = ? WHERE player_id = ?");
        moved.Bind(to, at_ms, from).Run();
        // Its own device, unless that one had moved to another player before.
        Query own(c_,
                  "INSERT INTO moved_devices(custom_id_hash, player_id, moved_ms) "
                  "SELECT custom_id_hash, ?, ? FROM players WHERE id = ? "
                  "ON CONFLICT(custom_id_hash) DO NOTHING");
        own.Bind(to, at_ms, from).Run();
        return moved.Changes() + own.Changes();
    }
    void InsertPlayer(const PlayerRecord& p) override {
        Query(c_,
              "INSERT INTO players(id, custom_id_hash, display_name, display_name_key, "
              "referred_by, created_ms) VALUES(?, ?, NULL, NULL, NULL, ?)")
            .Bind(p.id, p.custom_id_hash, p.created_ms)
            .Run();
    }
    bool SetDisplayName(std::string_view player, std::string_view name,
                        std::string_view folded) override {
        {
            // The name is compared by its folded key, so spellings that fold alike count as the
            // same name. The player's own row does not count as taken, which lets someone change
            // only the spelling of the current name. The block ends the read before the update.
            Query q(c_, "SELECT id FROM players WHERE display_name_key = ?");
            q.Bind(folded);
            if (q.Step() && q.Text(0) != player) return false;
        }
        Query(c_, "UPDATE players SET display_name = ?, display_name_key = ? WHERE id = ?")
            .Bind(name, folded, player)
            .Run();
        // One row with id 0 counts name changes. DisplayNamesVersion reports 0 while the row is
        // missing, and the first change inserts 1, so a reader that remembered 0 notices that
        // change too.
        Query(c_,
              "INSERT INTO display_names_version(id, version) VALUES(0, 1) "
              "ON CONFLICT(id) DO UPDATE SET version = version + 1")
            .Run();
        return true;
    }
    std::map<std::string, std::optional<std::string>> DisplayNames(
        const std::vector<std::string>& players) override {
        // Each requested id gets an entry in the result. Without ids no query is made.
        std::map<std::string, std::optional<std::string>> out;
        if (players.empty()) return out;
        // One statement for the whole page of a leaderboard, the ids passed as a JSON array.
        static constexpr char kHex[] = "0123456789abcdef";
        // Builds the array by hand: the ids a and b"c become ["a","b\"c"]. One parameter then
        // carries a list of any length, so the SQL text stays constant and its cached statement
        // can be reused for each page.
        std::string list = "[";
        for (const auto& id : players) {
            // The opening bracket alone has size 1, so a longer list means that an id has been
            // written and a comma is due.
            if (list.size() > 1) list += ',';
            list += '"';
            for (char c : id) {
                auto u = static_cast<unsigned char>(c);
                if (c == '"' || c == '\\') {
                    list += '\\';
                    list += c;
                } else if (u < 0x20) {
                    list += "\\u00";
                    list += kHex[u >> 4];
                    list += kHex[u & 15];
                } else {
                    list += c;
                }
            }
            list += '"';
        }
        list += ']';
        Query q(c_,
                "SELECT id, display_name FROM players "
                "WHERE id IN (SELECT value FROM json_each(?))");
        q.Bind(list);
        while (q.Step()) out.emplace(q.Text(0), q.OptionalText(1));
        // try_emplace leaves the names found above alone and adds an empty entry for the rest. An
        // unknown id and a player without a name therefore look the same to the caller.
        for (const auto& id : players) out.try_emplace(id, std::nullopt);
        return out;
    }
    // Any row in the table means that the keys still have to be computed anew.
    // ReplaceDisplayNameKeys deletes the rows in the transaction that writes the keys, so an
    // interrupted run is still pending afterwards.
    bool DisplayNameKeysPending() override {
        Query q(c_, "SELECT 1 FROM display_name_keys_pending");
        return q.Step();
    }
    // Oldest players first, with the id breaking ties, so that a caller deciding who keeps a
    // contested name sees the same order on each run.
    std::vector<PlayerRecord> NamedPlayers() override {
        Query q(c_,
                "SELECT id, custom_id_hash, display_name, referred_by, created_ms FROM players "
                "WHERE display_name IS NOT NULL ORDER BY created_ms, id");
        std::vector<PlayerRecord> out;
        while (auto p = ReadPlayer(q)) out.push_back(std::move(*p));
        return out;
    }
    void ReplaceDisplayNameKeys(const std::vector<DisplayNameKeyOf>& keys,
                                const std::vector<DisplayNameReset>& resets,
                                std::int64_t at_ms) override {
        // Cleared first: a key may move to another player on its way to the new rule.
        Query(c_, "UPDATE players SET display_name_key = NULL").Run();
        // Runs after all the keys were cleared, so a player missing from `keys` ends up without
        // one. A list of named players that is incomplete would therefore free the names of those
        // left out.
        for (const auto& k : keys)
            Query(c_, "UPDATE players SET display_name_key = ? WHERE id = ?")
                .Bind(k.key, k.player_id)
                .Run();
        // A reset player loses the shown name too, and the old name is kept together with
        // `kept_by`. REPLACE lets a later reset of the same player take the place of an earlier
        // record.
        for (const auto& r : resets) {
            Query(c_, "UPDATE players SET display_name = NULL WHERE id = ?")
                .Bind(r.player_id)
                .Run();
            Query(c_,
                  "INSERT OR REPLACE INTO display_name_resets(player_id, display_name, kept_by, "
                  "at_ms) VALUES(?, ?, ?, ?)")
                .Bind(r.player_id, r.display_name, r.kept_by, at_ms)
                .Run();
        }
        Query(c_, "DELETE FROM display_name_keys_pending").Run();
        Query(c_,
              "INSERT INTO display_names_version(id, version) VALUES(0, 1) "
              "ON CONFLICT(id) DO UPDATE SET version = version + 1")
            .Run();
    }
    void SetReferredBy(std::string_view player, std::string_view referrer) override {
        Query(c_, "UPDATE players SET referred_by = ? WHERE id = ?").Bind(referrer, player).Run();
    }
    void InsertSession(std::string_view hash, std::string_view player,
                       std::int64_t expires_ms) override {
        Query(c_, "INSERT INTO sessions(ticket_hash, player_id, expires_ms) VALUES(?, ?, ?)")
            .Bind(hash, player, expires_ms)
            .Run();
    }
    std::optional<std::string> SessionPlayer(std::string_view hash, std::int64_t now_ms) override {
        // A session ends at its expiry instant: with expires_ms = 1000 it is valid at 999 and no
        // longer at 1000. DeleteExpiredSessions uses the exact opposite condition, so it cannot
        // remove a session that this query still accepts.
        Query q(c_, "SELECT player_id FROM sessions WHERE ticket_hash = ? AND expires_ms > ?");
        q.Bind(hash, now_ms);
        if (!q.Step()) return std::nullopt;
        return q.Text(0);
    }
    // Does not look at the current time: an expired session is reported until it is deleted, and
    // the caller has to compare.
    std::optional<std::int64_t> SessionExpiry(std::string_view hash) override {
        Query q(c_, "SELECT expires_ms FROM sessions WHERE ticket_hash = ?");
        q.Bind(hash);
        if (!q.Step()) return std::nullopt;
        return q.Int(0);
    }
    void DeleteExpiredSessions(std::int64_t now_ms) override {
        Query(c_, "DELETE FROM sessions WHERE expires_ms <= ?").Bind(now_ms).Run();
    }

    // Makes sure that the row exists and leaves an existing amount alone, so it may be called
    // repeatedly.
    void OpenBalance(std::string_view player, std::string_view currency) override {
        Query(c_,
              "INSERT INTO balances(player_id, currency, amount) VALUES(?, ?, 0) "
              "ON CONFLICT DO NOTHING")
            .Bind(player, currency)
            .Run();
    }
    std::int64_t Balance(std::string_view player, std::string_view currency) override {
        Query q(c_, "SELECT amount FROM balances WHERE player_id = ? AND currency = ?");
        q.Bind(player, currency);
        return q.Step() ? q.Int(0) : 0;
    }
    bool Post(std::string_view player, std::string_view currency, std::int64_t delta,
              std::string_view reason, std::int64_t at_ms) override {
        // A debit checks and subtracts in one statement. With a balance of 50 and delta -80 the
        // condition 50 - 80 >= 0 fails, no row changes, and false is returned before anything
        // reaches the ledger. A missing balance row fails the same way. Zero and positive amounts
        // take the other branch, which creates the row when needed.
        if (delta < 0) {
            Query q(c_,
                    "UPDATE balances SET amount = amount + ?3 "
                    "WHERE player_id = ?1 AND currency = ?2 AND amount + ?3 >= 0");
            q.Bind(player, currency, delta).Run();
            if (q.Changes() != 1) return false;
        } else {
            Query(c_,
                  "INSERT INTO balances(player_id, currency, amount) VALUES(?1, ?2, ?3) "
                  "ON CONFLICT(player_id, currency) DO UPDATE SET amount = amount + ?3")
                .Bind(player, currency, delta)
                .Run();
        }
        // Reached only after the balance has changed, and within the same transaction, so each
        // ledger line has its balance change and the other way round. A delta of zero is written
        // here as well.
        Query(c_,
              "INSERT INTO ledger(player_id, currency, amount, reason, at_ms) "
              "VALUES(?, ?, ?, ?, ?)")
            .Bind(player, currency, delta, reason, at_ms)
            .Run();
        return true;
    }
    DailyUsage Usage(std::string_view player, std::string_view rule, std::int64_t day) override {
        Query q(c_,
                "SELECT amount, calls FROM daily_usage WHERE player_id = ? AND rule = ? AND "
                "day = ?");
        q.Bind(player, rule, day);
        if (!q.Step()) return {};
        return {q.Int(0), q.Int(1)};
    }
    void AddUsage(std::string_view player, std::string_view rule, std::int64_t day,
                  std::int64_t amount) override {
        // Each call counts as one use whatever its amount: the first inserts calls = 1, later ones
        // add to both columns. Usage answers zeros for a day without a row.
        Query(c_,
              "INSERT INTO daily_usage(player_id, rule, day, amount, calls) "
              "VALUES(?1, ?2, ?3, ?4, 1) ON CONFLICT(player_id, rule, day) "
              "DO UPDATE SET amount = amount + ?4, calls = calls + 1")
            .Bind(player, rule, day, amount)
            .Run();
    }
    std::optional<WithdrawCounter> GetWithdrawCounter(std::string_view player) override {
        Query q(c_, "SELECT day, amount FROM withdraw_counters WHERE player_id = ?");
        q.Bind(player);
        if (!q.Step()) return std::nullopt;
        return WithdrawCounter{q.Int(0), q.Int(1)};
    }
    // Replaces both values and does not add, so the caller works out the new total and decides
    // when a new day starts over. The single row per player means that earlier days are not kept.
    void SetWithdrawCounter(std::string_view player, const WithdrawCounter& counter) override {
        Query(c_,
              "INSERT INTO withdraw_counters(player_id, day, amount) VALUES(?1, ?2, ?3) "
              "ON CONFLICT(player_id) DO UPDATE SET day = ?2, amount = ?3")
            .Bind(player, counter.day, counter.amount)
            .Run();
    }
    std::int64_t InsertPayout(const PayoutRecord& p) override {
        Query(c_,
              "INSERT INTO payouts(player_id, kind, destination, currency, amount, status, "
              "created_ms, lease_owner, lease_until_ms, reference) "
              "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .Bind(p.player_id, p.kind, p.destination, p.currency, p.amount, p.status, p.created_ms,
                  p.lease_owner, p.lease_until_ms, p.reference)
            .Run();
        // This is the connection's latest insert, so it has to be read before any other INSERT. No
        // other thread can slip one in, since the writer connection belongs to the batch being
        // run.
        return sqlite3_last_insert_rowid(c_.db());
    }
    bool FinishPayout(std::int64_t id, std::string_view status, std::string_view reference,
                      std::int64_t at_ms) override {
        // The status test makes finishing a one-time step: the first call moves the payout out of
        // 'pending' and clears its lease, a second one matches no row and returns false. Callers
        // that must act just once on the outcome should go by that result.
        Query q(c_,
                "UPDATE payouts SET status = ?, provider_reference = ?, finished_ms = ?, "
                "lease_owner = '', lease_until_ms = 0 WHERE id = ? AND status = 'pending'");
        q.Bind(status, reference, at_ms, id).Run();
        return q.Changes() == 1;
    }
    // Picks the pending payout that has been due longest and leases it. A running lease keeps
    // others away but not its holder: with a lease of "a" until 1500, at time 1000 a call with
    // mine = "a" may take it again, while one with mine = "b" has to wait until 1500. The new
    // lease goes to `claimer`, which may differ from `mine`.
    std::optional<PayoutRecord> ClaimPayout(std::string_view mine, std::string_view claimer,
                                            std::int64_t now_ms,
                                            std::int64_t lease_until_ms) override {
        std::optional<PayoutRecord> found;
        {
            Query q(c_, "SELECT " PAYOUT_COLUMNS
                        " FROM payouts WHERE status = 'pending' AND "
                        "next_attempt_ms <= ?1 AND (lease_until_ms <= ?1 OR lease_owner = ?2) "
                        "ORDER BY next_attempt_ms, id LIMIT 1");
            q.Bind(now_ms, mine);
            if (q.Step()) found = ReadPayoutRow(q);
        }
        if (!found) return std::nullopt;
        Query(c_, "UPDATE payouts SET lease_owner = ?, lease_until_ms = ? WHERE id = ?")
            .Bind(claimer, lease_until_ms, found->id)
            .Run();
        // The record was read before the update, so the new lease is copied in by hand to make it
        // match the stored row.
        found->lease_owner = std::string(claimer);
        found->lease_until_ms = lease_until_ms;
        return found;
    }
    void RetryPayoutLater(std::int64_t id, std::int64_t next_attempt_ms, std::string_view owner,
                          std::int64_t lease_until_ms, std::string_view error) override {
        // Only a payout still pending is touched, so a late retry cannot reopen a finished one.
        // ClaimPayout skips it until next_attempt_ms, even for the lease's owner.
        Query(c_,
              "UPDATE payouts SET attempts = attempts + 1, next_attempt_ms = ?, last_error = ?, "
              "lease_owner = ?, lease_until_ms = ? WHERE id = ? AND status = 'pending'")
            .Bind(next_attempt_ms, error, owner, lease_until_ms, id)
            .Run();
    }
    std::vector<PayoutRecord> Payouts(std::string_view player, std::int64_t limit) override {
        Query q(c_, "SELECT " PAYOUT_COLUMNS
                    " FROM payouts WHERE player_id = ? "
                    "ORDER BY id DESC LIMIT ?");
        q.Bind(player, limit);
        std::vector<PayoutRecord> out;
        while (q.Step()) out.push_back(ReadPayoutRow(q));
        return out;
    }
    std::int64_t PendingPayouts() override {
        Query q(c_, "SELECT COUNT(*) FROM payouts WHERE status = 'pending'");
        return q.Step() ? q.Int(0) : 0;
    }
    std::int64_t AccountWithdrawn(std::string_view account, std::int64_t day) override {
        Query q(c_, "SELECT amount FROM payout_account_days WHERE account = ? AND day = ?");
        q.Bind(account, day);
        return q.Step() ? q.Int(0) : 0;
    }
    void AddAccountWithdrawn(std::string_view account, std::int64_t day,
                             std::int64_t delta) override {
        // The total of a day cannot fall below zero: with 300 recorded, a delta of -500 stores 0
        // and not -200. The same clamp covers a first entry that is negative, which creates the
        // row with 0.
        Query(c_,
              "INSERT INTO payout_account_days(account, day, amount) VALUES(?1, ?2, MAX(0, ?3)) "
              "ON CONFLICT(account, day) DO UPDATE SET amount = MAX(0, amount + ?3)")
            .Bind(account, day, delta)
            .Run();
    }

    void InsertRun(const RunRecord& r) override {
        Query(c_,
              "INSERT INTO tournament_runs(id, player_id, seed, started_ms, status) "
              "VALUES(?, ?, ?, ?, ?)")
            .Bind(r.id, r.player_id, r.seed, r.started_ms, r.status)
            .Run();
    }
    std::optional<RunRecord> FindRun(std::string_view id) override {
        Query q(c_, "SELECT " RUN_COLUMNS " FROM tournament_runs WHERE id = ?");
        q.Bind(id);
        if (!q.Step()) return std::nullopt;
        return ReadRunRow(q);
    }
    bool QueueRun(std::string_view id, std::int64_t score, std::string_view build,
                  std::string_view recipe, std::int64_t at_ms) override {
        // Accepts the result of a run once: the status has to be 'started', so a second upload
        // changes nothing and gets false, and the score first handed in stands.
        Query q(c_,
                "UPDATE tournament_runs SET status = 'queued', score = ?, build = ?, recipe = ?, "
                "uploaded_ms = ? WHERE id = ? AND status = 'started'");
        q.Bind(score, build, recipe, at_ms, id).Run();
        return q.Changes() == 1;
    }
    // Takes the oldest queued run for exactly this build. The time is not needed, because a run
    // whose lease ran out is not claimed directly: LapseLeases has to put it back to 'queued'
    // first.
    std::optional<RunRecord> ClaimRun(std::string_view build, std::string_view claimer,
                                      std::int64_t /*now_ms*/,
                                      std::int64_t lease_until_ms) override {
        std::optional<RunRecord> found;
        {
            Query q(c_, "SELECT " RUN_COLUMNS
                        " FROM tournament_runs WHERE build = ? AND status = 'queued' "
                        "ORDER BY uploaded_ms, id LIMIT 1");
            q.Bind(build);
            if (q.Step()) found = ReadRunRow(q);
        }
        if (!found) return std::nullopt;
        Query(c_,
              "UPDATE tournament_runs SET status = 'verifying', lease_owner = ?, "
              "lease_until_ms = ?, attempts = attempts + 1 WHERE id = ?")
            .Bind(claimer, lease_until_ms, found->id)
            .Run();
        // Mirrors the UPDATE above, including the raised attempt count, so the caller gets the row
        // as it is now stored without reading it again.
        found->status = "verifying";
        found->lease_owner = std::string(claimer);
        found->lease_until_ms = lease_until_ms;
        ++found->attempts;
        return found;
    }
    bool FinishRun(std::string_view id, std::string_view claimer, std::string_view status,
                   std::optional<std::int64_t> replayed, std::string_view reason,
                   std::int64_t at_ms) override {
        // The verdict counts only while the run is still being verified under this claimer's
        // lease. Once LapseLeases has requeued it, or another verifier holds it, no row matches
        // and the result is false. The lease's deadline itself is not compared here. An absent
        // `replayed` is stored as -1, which ReadRunRow turns back into an empty value.
        Query q(c_,
                "UPDATE tournament_runs SET status = ?, replayed = ?, reason = ?, finished_ms = ?, "
                "lease_until_ms = 0 WHERE id = ? AND status = 'verifying' AND lease_owner = ?");
        q.Bind(status, replayed.value_or(-1), reason, at_ms, id, claimer).Run();
        if (q.Changes() != 1) return false;
        // An accepted verdict clears the verifier's count of lapses, so that count means lapses in
        // a row.
        Query(c_, "UPDATE run_verifiers SET lapses = 0 WHERE name = ?").Bind(claimer).Run();
        return true;
    }
    std::vector<LapsedLease> LapseLeases(std::int64_t now_ms) override {
        std::vector<std::pair<LapsedLease, std::int64_t>> lapsed;
        {
            // Requeues the expired runs and reports them in one statement. Only the status
            // changes: owner and deadline stay in the row, so RETURNING still names the verifier
            // that let the lease run out. The rows are gathered first and the statement ended
            // before the loop below writes.
            Query q(c_,
                    "UPDATE tournament_runs SET status = 'queued' WHERE status = 'verifying' AND "
                    "lease_until_ms <= ? RETURNING id, lease_owner, lease_until_ms");
            q.Bind(now_ms);
            while (q.Step()) lapsed.push_back({{q.Text(0), q.Text(1)}, q.Int(2)});
        }
        std::vector<LapsedLease> out;
        for (auto& [lease, until_ms] : lapsed) {
            // One lapse per run: a verifier that lost three runs gets three added. lapsed_ms is
            // the deadline that passed, not the time of this sweep, and MAX keeps the latest one
            // whatever order the rows come in.
            Query(c_,
                  "INSERT INTO run_verifiers(name, lapses, lapsed_ms) VALUES(?1, 1, ?2) "
                  "ON CONFLICT(name) DO UPDATE SET lapses = lapses + 1, "
                  "lapsed_ms = MAX(lapsed_ms, excluded.lapsed_ms)")
                .Bind(lease.verifier, until_ms)
                .Run();
            out.push_back(std::move(lease));
        }
        return out;
    }
    void SeeVerifier(std::string_view name, std::int64_t at_ms) override {
        // MAX keeps an older report that arrives late from moving the time backwards.
        Query(c_,
              "INSERT INTO run_verifiers(name, seen_ms) VALUES(?1, ?2) ON CONFLICT(name) "
              "DO UPDATE SET seen_ms = MAX(seen_ms, excluded.seen_ms)")
            .Bind(name, at_ms)
            .Run();
    }
    VerifierRecord FindVerifier(std::string_view name, std::int64_t now_ms) override {
        Query q(c_, "SELECT " VERIFIER_COLUMNS("?1") " FROM run_verifiers v WHERE v.name = ?2");
        // The macro places ?1 in the subquery that counts live leases, so the current time is
        // bound first and the name second.
        q.Bind(now_ms, name);
        if (q.Step()) return ReadVerifierRow(q);
        // A verifier without a row comes back as a record holding only its name, so the caller
        // does not need a separate case for a newcomer.
        VerifierRecord none;
        none.name = std::string(name);
        return none;
    }
    std::vector<VerifierRecord> Verifiers(std::int64_t since_ms, std::int64_t now_ms,
                                          std::int64_t limit) override {
        Query q(c_, "SELECT " VERIFIER_COLUMNS("?1") " FROM run_verifiers v WHERE v.seen_ms >= ?2 "
                    "ORDER BY v.seen_ms DESC, v.name LIMIT ?3");
        q.Bind(now_ms, since_ms, limit);
        std::vector<VerifierRecord> out;
        while (q.Step()) out.push_back(ReadVerifierRow(q));
        return out;
    }
    std::int64_t RunsAwaitingVerdict(std::int64_t from_ms, std::int64_t to_ms) override {
        // The start is included and the end is not, so neighbouring periods share no run: one
        // uploaded exactly at to_ms belongs to the next period. Runs that were started but not
        // uploaded are not counted.
        Query q(c_,
                "SELECT COUNT(*) FROM tournament_runs WHERE status IN ('queued', 'verifying') "
                "AND uploaded_ms >= ? AND uploaded_ms < ?");
        q.Bind(from_ms, to_ms);
        return q.Step() ? q.Int(0) : 0;
    }
    std::vector<RunRecord> RunsWithStatus(std::string_view status, std::int64_t limit) override {
        Query q(c_, "SELECT " RUN_COLUMNS
                    " FROM tournament_runs WHERE status = ? ORDER BY uploaded_ms DESC, id "
                    "LIMIT ?");
        q.Bind(status, limit);
        std::vector<RunRecord> out;
        while (q.Step()) out.push_back(ReadRunRow(q));
        return out;
    }
    std::vector<RunRecord> PlayerRuns(std::string_view player, std::int64_t limit) override {
        Query q(c_, "SELECT " RUN_COLUMNS
                    " FROM tournament_runs WHERE player_id = ? AND status <> 'started' "
                    "ORDER BY started_ms DESC, id LIMIT ?");
        q.Bind(player, limit);
        std::vector<RunRecord> out;
        while (q.Step()) out.push_back(ReadRunRow(q));
        return out;
    }
    std::optional<VerifiedRunRef> VerifiedRunOf(std::string_view player, std::int64_t score,
                                                std::int64_t from_ms, std::int64_t to_ms) override {
        // When several verified runs have this score, the one that finished first is chosen, with
        // the id as tie-break, so repeated calls name the same run. The upload time must lie in
        // the period, its end excluded.
        Query q(c_,
                "SELECT id, build FROM tournament_runs WHERE player_id = ? AND status = "
                "'verified' AND score = ? AND uploaded_ms >= ? AND uploaded_ms < ? "
                "ORDER BY finished_ms, id LIMIT 1");
        q.Bind(player, score, from_ms, to_ms);
        if (!q.Step()) return std::nullopt;
        return VerifiedRunRef{q.Text(0), q.Text(1)};
    }

    // Stores a value only if it beats the player's current one, so a lower or equal value returns
    // nothing and leaves the board's version alone. Otherwise the change holds the old entry, if
    // there was one, the new entry and the new version, which is enough to update a copy of the
    // board without loading it again.
    std::optional<BoardChange> RaiseStatistic(std::string_view player, std::string_view name,
                                              std::int64_t period, std::int64_t value,
                                              std::int64_t at_ms) override {
        BoardChange change;
        {
            Query q(c_,
                    "SELECT value, seq FROM statistics WHERE name = ? AND period = ? AND "
                    "player_id = ?");
            q.Bind(name, period, player);
            if (q.Step()) {
                if (q.Int(0) >= value) return std::nullopt;
                change.before = BoardEntry{std::string(player), q.Int(0), q.Int(1)};
            }
        }
        {
            // Draws the board's next version and sequence number in one step. The first change
            // inserts (1, 2) and returns version 1 and seq 2 - 1 = 1; the second makes it (2, 3)
            // and returns 2 and 2. On a board begun this way both numbers stay equal, which is
            // what lets BoardChangesSince compare seq with a version.
            Query q(c_,
                    "INSERT INTO boards(name, period, version, next_seq) VALUES(?, ?, 1, 2) "
                    "ON CONFLICT(name, period) DO UPDATE SET version = version + 1, "
                    "next_seq = next_seq + 1 RETURNING version, next_seq - 1");
            q.Bind(name, period);
            if (!q.Step()) throw StoreError("board update returned nothing");
            change.version = q.Int(0);
            change.after = BoardEntry{std::string(player), value, q.Int(1)};
        }
        // A raised value gets a new seq as well, so on a tie the player ranks behind those who
        // reached the value earlier.
        Query(c_,
              "INSERT INTO statistics(name, period, player_id, value, seq, updated_ms) "
              "VALUES(?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(name, period, player_id) "
              "DO UPDATE SET value = ?4, seq = ?5, updated_ms = ?6")
            .Bind(name, period, player, value, change.after.seq, at_ms)
            .Run();
        return change;
    }
    std::optional<std::int64_t> StatisticValue(std::string_view player, std::string_view name,
                                               std::int64_t period) override {
        Query q(c_, "SELECT value FROM statistics WHERE name = ? AND period = ? AND player_id = ?");
        q.Bind(name, period, player);
        if (!q.Step()) return std::nullopt;
        return q.Int(0);
    }
    std::int64_t DisplayNamesVersion() override {
        Query q(c_, "SELECT version FROM display_names_version WHERE id = 0");
        return q.Step() ? q.Int(0) : 0;
    }
    // A board without changes has version 0, below the 1 that its first change stores.
    std::int64_t BoardVersion(std::string_view name, std::int64_t period) override {
        Query q(c_, "SELECT version FROM boards WHERE name = ? AND period = ?");
        q.Bind(name, period);
        return q.Step() ? q.Int(0) : 0;
    }
    std::vector<BoardEntry> LoadBoard(std::string_view name, std::int64_t period) override {
        // Equal values are ordered by seq, so whoever reached the value first stands higher: two
        // players at 500 with seq 4 and 9 rank in that order.
        Query q(c_,
                "SELECT player_id, value, seq FROM statistics WHERE name = ? AND period = ? "
                "ORDER BY value DESC, seq ASC");
        q.Bind(name, period);
        std::vector<BoardEntry> out;
        while (q.Step()) out.push_back({q.Text(0), q.Int(1), q.Int(2)});
        return out;
    }
    std::vector<BoardEntry> BoardChangesSince(std::string_view name, std::int64_t period,
                                              std::int64_t version) override {
        // Returns the present entry of each player changed after `version`, not every step
        // between. Someone who improved twice appears once with the latest value, and the rows
        // have no set order, so the caller has to place them.
        Query q(c_,
                "SELECT player_id, value, seq FROM statistics WHERE name = ? AND period = ? "
                "AND seq > ?");
        q.Bind(name, period, version);
        std::vector<BoardEntry> out;
        while (q.Step()) out.push_back({q.Text(0), q.Int(1), q.Int(2)});
        return out;
    }

    bool IsEnrolled(std::string_view player, std::int64_t period) override {
        Query q(c_, "SELECT 1 FROM enrolments WHERE period = ? AND player_id = ?");
        q.Bind(period, player);
        return q.Step();
    }
    bool Enrol(std::string_view player, std::int64_t period, std::int64_t at_ms) override {
        Query q(c_,
                "INSERT INTO enrolments(period, player_id, at_ms) VALUES(?, ?, ?) "
                "ON CONFLICT DO NOTHING");
        // The conflict clause turns a repeated enrolment into no change, so true means that this
        // call enrolled the player.
        q.Bind(period, player, at_ms).Run();
        return q.Changes() == 1;
    }
    std::vector<std::int64_t> EnrolmentWeeks() override {
        Query q(c_, "SELECT DISTINCT period FROM enrolments ORDER BY period");
        std::vector<std::int64_t> out;
        while (q.Step()) out.push_back(q.Int(0));
        return out;
    }
    std::optional<std::string> TopEnrolledPlayer(std::string_view statistic, std::int64_t start,
                                                 std::int64_t end) override {
        // Periods are in seconds and at_ms is in milliseconds, hence end * 1000. Both bounds are
        // strict: with start 1209600 and end 1814400, enrolments count whose period lies between
        // 604800 and 1814400, both excluded. An enrolment therefore still counts if its period
        // began less than a week before the start.
        constexpr std::int64_t kWeekSeconds = 7 * 86400;
        Query q(c_,
                "SELECT player_id FROM statistics WHERE name = ? AND period = ? AND player_id IN "
                "(SELECT player_id FROM enrolments WHERE period > ? AND period < ? AND at_ms < ?) "
                "ORDER BY value DESC, seq ASC LIMIT 1");
        q.Bind(statistic, start, start - kWeekSeconds, end, end * 1000);
        // No statistic from an enrolled player means no winner; this is an ordinary result, which
        // MarkTournamentSettled can store as NULL.
        if (!q.Step()) return std::nullopt;
        return q.Text(0);
    }
    std::vector<std::int64_t> SettledTournaments(std::string_view kind) override {
        Query q(c_, "SELECT period FROM tournament_settlements WHERE kind = ?");
        q.Bind(kind);
        std::vector<std::int64_t> out;
        while (q.Step()) out.push_back(q.Int(0));
        return out;
    }
    bool SettledAfter(std::string_view kind, std::int64_t period, std::int64_t end_ms) override {
        // Tells whether the settlement was made at or after `end_ms`; one made before that moment
        // gives false, just like a missing one.
        Query q(
            c_,
            "SELECT 1 FROM tournament_settlements WHERE kind = ? AND period = ? AND at_ms >= ?");
        q.Bind(kind, period, end_ms);
        return q.Step();
    }
    bool MarkTournamentSettled(std::string_view kind, std::int64_t period,
                               const std::optional<std::string>& winner, std::int64_t prize,
                               std::int64_t at_ms) override {
        // The first settlement of a kind and period wins. A later attempt changes nothing and
        // returns false, so a caller that pays the prize only on true, in the same transaction,
        // pays it once.
        Query q(c_,
                "INSERT INTO tournament_settlements(kind, period, winner, prize, at_ms) "
                "VALUES(?, ?, ?, ?, ?) ON CONFLICT DO NOTHING");
        q.Bind(kind, period, winner, prize, at_ms).Run();
        return q.Changes() == 1;
    }

    std::vector<SettlementRecord> Settlements(std::int64_t before, std::int64_t limit) override {
        // The LEFT JOIN keeps settlements that have no winner, or whose winner is no longer found,
        // with an empty name. `before` is excluded, so the last period of one page can be passed
        // on for the next page.
        Query q(c_,
                "SELECT s.kind, s.period, s.winner, p.display_name, s.prize, s.at_ms "
                "FROM tournament_settlements s LEFT JOIN players p ON p.id = s.winner "
                "WHERE s.period < ? ORDER BY s.period DESC, s.kind LIMIT ?");
        q.Bind(before, limit);
        std::vector<SettlementRecord> out;
        while (q.Step())
            out.push_back(
                {q.Text(0), q.Int(1), q.OptionalText(2), q.OptionalText(3), q.Int(4), q.Int(5)});
        return out;
    }

    void GrantItem(std::string_view player, const ItemRecord& i) override {
        Query(c_,
              "INSERT INTO items(item_instance_id, player_id, item_id, item_class, display_name, "
              "annotation, purchase_ms, catalog_version, unit_price) "
              "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)")
            .Bind(i.item_instance_id, player, i.item_id, i.item_class, i.display_name, i.annotation,
                  i.purchase_ms, i.catalog_version, i.unit_price)
            .Run();
    }
    std::vector<ItemRecord> Items(std::string_view player) override {
        // The columns follow the order of the fields in the braces below; a column moved in only
        // one of the two places would fill the wrong field.
        Query q(c_,
                "SELECT item_instance_id, item_id, item_class, display_name, annotation, "
                "purchase_ms, catalog_version, unit_price FROM items WHERE player_id = ? "
                "ORDER BY purchase_ms, item_instance_id");
        q.Bind(player);
        std::vector<ItemRecord> out;
        while (q.Step())
            out.push_back({q.Text(0), q.Text(1), q.Text(2), q.Text(3), q.Text(4), q.Int(5),
                           q.Text(6), q.Int(7)});
        return out;
    }
    bool AddFollow(std::string_view player, std::string_view name, std::int64_t at_ms) override {
        Query q(c_,
                "INSERT INTO follows(player_id, name, at_ms) VALUES(?, ?, ?) "
                "ON CONFLICT DO NOTHING");
        q.Bind(player, name, at_ms).Run();
        return q.Changes() == 1;
    }
    void RecordEvent(std::string_view player, std::string_view name, std::int64_t at_ms) override {
        Query(c_, "INSERT INTO events(player_id, name, at_ms) VALUES(?, ?, ?)")
            .Bind(player, name, at_ms)
            .Run();
    }
    std::optional<LinkedAccount> FindLinkedAccount(std::string_view player) override {
        Query q(c_, "SELECT gamertag, email, linked_ms FROM linked_accounts WHERE player_id = ?");
        q.Bind(player);
        if (!q.Step()) return std::nullopt;
        return LinkedAccount{q.Text(0), q.Text(1), q.Int(2)};
    }
    void UnlinkAccount(std::string_view player) override {
        Query(c_, "DELETE FROM linked_accounts WHERE player_id = ?").Bind(player).Run();
    }
    void LinkAccount(std::string_view player, const LinkedAccount& account,
                     std::int64_t at_ms) override {
        // A player has one linked account, so linking again overwrites the earlier one, its time
        // included.
        Query(c_,
              "INSERT INTO linked_accounts(player_id, gamertag, email, linked_ms) "
              "VALUES(?1, ?2, ?3, ?4) ON CONFLICT(player_id) DO UPDATE SET gamertag = ?2, "
              "email = ?3, linked_ms = ?4")
            .Bind(player, account.gamertag, account.email, at_ms)
            .Run();
    }

    std::int64_t PlayersLinkedTo(std::string_view gamertag, std::string_view except) override {
        // NOCASE makes the comparison ignore case for the ASCII letters only. `except` leaves out
        // one player, so a caller can ask who else uses the gamertag.
        Query q(c_,
                "SELECT COUNT(*) FROM linked_accounts WHERE gamertag = ? COLLATE NOCASE AND "
                "player_id <> ?");
        q.Bind(gamertag, except);
        return q.Step() ? q.Int(0) : 0;
    }
    std::vector<std::string> LinkedPlayers(std::string_view gamertag, std::string_view except,
                                           std::int64_t limit) override {
        Query q(c_,
                "SELECT player_id FROM linked_accounts WHERE gamertag = ? COLLATE NOCASE AND "
                "player_id <> ? ORDER BY linked_ms, player_id LIMIT ?");
        q.Bind(gamertag, except, limit);
        std::vector<std::string> out;
        while (q.Step()) out.push_back(q.Text(0));
        return out;
    }

    std::optional<StoredAnswer> FindAnswer(std::string_view player, std::string_view key) override {
        Query q(
            c_,
            "SELECT request_hash, body FROM idempotent_answers WHERE player_id = ? AND key = ?");
        q.Bind(player, key);
        if (!q.Step()) return std::nullopt;
        // The stored request hash comes back with the body, so the caller can tell a repeat of the
        // same request from a different one that reuses the key.
        return StoredAnswer{q.Text(0), q.Text(1)};
    }
    void KeepAnswer(std::string_view player, std::string_view key, std::string_view request_hash,
                    std::string_view body, std::int64_t at_ms) override {
        // There is no conflict clause, so an answer already kept is not overwritten. Look it up
        // with FindAnswer first; written in the same transaction as the work it answers, it is
        // kept exactly when that work is.
        Query(c_,
              "INSERT INTO idempotent_answers(player_id, key, request_hash, body, at_ms) "
              "VALUES(?, ?, ?, ?, ?)")
            .Bind(player, key, request_hash, body, at_ms)
            .Run();
    }

    void PutDirectoryEntry(std::string_view path, std::string_view json,
                           std::int64_t at_ms) override {
        Query(c_,
              "INSERT INTO directory(path, body, updated_ms) VALUES(?1, ?2, ?3) "
              "ON CONFLICT(path) DO UPDATE SET body = ?2, updated_ms = ?3")
            .Bind(path, json, at_ms)
            .Run();
    }
    std::optional<std::string> DirectoryEntry(std::string_view path) override {
        Query q(c_, "SELECT body FROM directory WHERE path = ?");
        q.Bind(path);
        if (!q.Step()) return std::nullopt;
        return q.Text(0);
    }
    void InsertOAuthCode(std::string_view hash, const OAuthCodeRecord& code) override {
        Query(c_,
              "INSERT INTO dev_oauth_codes(code_hash, client_id, redirect_uri, code_challenge, "
              "gamertag, email, expires_ms) VALUES(?, ?, ?, ?, ?, ?, ?)")
            .Bind(hash, code.client_id, code.redirect_uri, code.code_challenge, code.gamertag,
                  code.email, code.expires_ms)
            .Run();
    }
    std::optional<OAuthCodeRecord> ConsumeOAuthCode(std::string_view hash) override {
        // Testing and setting `used` in one statement makes the code good for one use: a second
        // call finds no row with used = 0. The expiry is not tested here but returned, so the
        // caller has to check it, and an expired code is used up all the same.
        Query q(c_,
                "UPDATE dev_oauth_codes SET used = 1 WHERE code_hash = ? AND used = 0 "
                "RETURNING client_id, redirect_uri, code_challenge, gamertag, email, expires_ms");
        q.Bind(hash);
        if (!q.Step()) return std::nullopt;
        OAuthCodeRecord code{q.Text(0), q.Text(1), q.Text(2), q.Text(3), q.Text(4), q.Int(5)};
        // Steps the UPDATE to its end after the one row was read. The values are already copied
        // into `code`, so stepping on cannot disturb them.
        q.Run();
        return code;
    }
    void InsertOAuthToken(std::string_view hash, const LinkedAccount& user,
                          std::int64_t expires_ms) override {
        Query(c_,
              "INSERT INTO dev_oauth_tokens(token_hash, gamertag, email, expires_ms) "
              "VALUES(?, ?, ?, ?)")
            .Bind(hash, user.gamertag, user.email, expires_ms)
            .Run();
    }
    std::optional<LinkedAccount> OAuthTokenUser(std::string_view hash,
                                                std::int64_t now_ms) override {
        // The expiry is part of the query, so an unknown token and an expired one give the same
        // empty result. The time of linking is not stored with a token and keeps its default in
        // the record.
        Query q(c_,
                "SELECT gamertag, email FROM dev_oauth_tokens WHERE token_hash = ? AND "
                "expires_ms > ?");
        q.Bind(hash, now_ms);
        if (!q.Step()) return std::nullopt;
        return LinkedAccount{q.Text(0), q.Text(1)};
    }
    void InsertWalletToken(std::string_view hash, std::string_view account,
                           std::int64_t expires_ms) override {
        Query(c_, "INSERT INTO dev_wallet_tokens(token_hash, account, expires_ms) VALUES(?, ?, ?)")
            .Bind(hash, account, expires_ms)
            .Run();
    }
    std::optional<std::string> WalletTokenAccount(std::string_view hash,
                                                  std::int64_t now_ms) override {
        Query q(c_,
                "SELECT account FROM dev_wallet_tokens WHERE token_hash = ? AND expires_ms > ?");
        q.Bind(hash, now_ms);
        if (!q.Step()) return std::nullopt;
        return q.Text(0);
    }
    bool WalletDeposit(std::string_view reference, std::string_view account,
                       std::string_view symbol, std::int64_t amount, std::int64_t at_ms) override {
        // The reference makes a deposit repeatable: a second one that collides with it is dropped,
        // returns false and does not add to the balance, which is the sum of the rows.
        Query q(c_,
                "INSERT INTO dev_wallet_deposits(reference, account, symbol, amount, at_ms) "
                "VALUES(?, ?, ?, ?, ?) ON CONFLICT DO NOTHING");
        q.Bind(reference, account, symbol, amount, at_ms).Run();
        return q.Changes() == 1;
    }
    std::int64_t WalletBalance(std::string_view account, std::string_view symbol) override {
        // SUM over no rows is NULL, and COALESCE makes it 0 for an account without deposits.
        Query q(c_,
                "SELECT COALESCE(SUM(amount), 0) FROM dev_wallet_deposits WHERE account = ? AND "
                "symbol = ?");
        q.Bind(account, symbol);
        return q.Step() ? q.Int(0) : 0;
    }

    std::optional<WalletDepositRecord> FindWalletDeposit(std::string_view reference) override {
        Query q(c_, "SELECT account, symbol, amount FROM dev_wallet_deposits WHERE reference = ?");
        q.Bind(reference);
        if (!q.Step()) return std::nullopt;
        return WalletDepositRecord{q.Text(0), q.Text(1), q.Int(2)};
    }

    void TouchProbe(std::int64_t at_ms) override {
        // Rewrites one fixed row, so it proves that a write can go through without letting the
        // table grow.
        Query(c_,
              "INSERT INTO store_probe(id, at_ms) VALUES(0, ?) "
              "ON CONFLICT(id) DO UPDATE SET at_ms = excluded.at_ms")
            .Bind(at_ms)
            .Run();
    }

private:
    // Steps the query itself, so callers must not step first; NamedPlayers uses it as its loop
    // condition and stops at the empty result. Each SELECT passed in has to list id, hash, name,
    // referrer and creation time in this order.
    static std::optional<PlayerRecord> ReadPlayer(Query& q) {
        if (!q.Step()) return std::nullopt;
        return PlayerRecord{q.Text(0), q.Text(1), q.OptionalText(2), q.OptionalText(3), q.Int(4)};
    }

    Connection& c_;
    std::vector<std::function<void()>> on_commit_;
};

// SQLite counts every allocation under one process-wide mutex unless told not to; with many
// request threads that mutex is the busiest lock in the server. Refused harmlessly when the
// embedding game started SQLite first.
void ConfigureSqliteOnce() {
    // The initialiser of a function's static runs once even if several threads arrive together.
    // sqlite3_config works only before SQLite is initialised, so this must come before the first
    // connection is opened; the result is ignored because a refusal leaves everything working,
    // only with the counting on.
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)configured;
}

// The log's index (the -shm file) is one shared mapping for every connection to the file, in
// every process. It starts with a header of 48 bytes kept twice; each commit rewrites it.
constexpr int kWalIndexPage = 32768;
// 48 bytes are 12 words of 4 bytes each. The assertion ties the stamp's size to this, so one whole
// header copy fits exactly and a change on one side fails to compile.
constexpr std::size_t kWalIndexHeaderWords = 12;
static_assert(std::tuple_size_v<CommitStamp> == kWalIndexHeaderWords);

// The first page of the log's index as `c` maps it, or null when its file has none.
const std::uint32_t* MapWalIndex(Connection& c) {
    sqlite3_file* file = nullptr;
    // The shared-memory methods came with version 2 of SQLite's I/O interface, so an older table
    // has no xShmMap member to look at. The version has to be tested before the pointer.
    if (sqlite3_file_control(c.db(), "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
        return nullptr;
    volatile void* page = nullptr;
    // The zero before &page asks SQLite not to create the region, so a missing index gives a null
    // page and not an error. The pointer stays usable only while the connection of `c` keeps its
    // mapping.
    if (file->pMethods->xShmMap(file, 0, kWalIndexPage, 0, &page) != SQLITE_OK || !page)
        return nullptr;
    return const_cast<const std::uint32_t*>(static_cast<volatile std::uint32_t*>(page));
}

// Readers borrow a connection from a pool, while writes pass through one queue and are run in
// batches by whoever holds the write turn: a calling thread, the writer thread or, during a fold,
// the checkpoint thread. queue_mutex_ guards the queue and the turn, checkpoint_mutex_ the
// requests to the checkpoint thread and readers_mutex_ the pool. No two of them are held together;
// keep it so, or an order of locking becomes necessary.
class SqliteStore : public Store {
public:
    explicit SqliteStore(const SqliteOptions& options) {
        ConfigureSqliteOnce();
        // The store opens several connections that must all see the same data, and each plain
        // in-memory database belongs to one connection only.
        if (options.path.empty() || options.path == ":memory:" || StartsWithFileUri(options.path))
            throw StoreError("the database needs a file path");
        if (options.synchronous != "normal" && options.synchronous != "full")
            throw StoreError("db synchronous must be normal or full");
        // The writer comes first: it creates the file, switches it to WAL and applies the
        // migrations, so the connections opened after it find the finished schema.
        writer_ = std::make_unique<Connection>(options.path, false);
        SwitchToWal(*writer_);
        writer_->Exec(options.synchronous == "full" ? "PRAGMA synchronous = FULL"
                                                    : "PRAGMA synchronous = NORMAL");
        ApplyMigrations(*writer_);
        // At least one reader, since Read would otherwise wait for ever on an empty pool.
        for (int i = 0; i < std::max(1, options.readers); ++i)
            idle_readers_.push_back(std::make_unique<Connection>(options.path, true));
        // Checkpoints copy the log into the database and sync it; done on the write path they
        // stall every writer behind one fsync. A thread of its own does them instead.
        checkpointer_ = std::make_unique<Connection>(options.path, false);
        // A connection only learns that the file is in WAL mode when it first reads it; until
        // then SQLite answers its checkpoints with OK and copies nothing.
        checkpointer_->Exec("SELECT count(*) FROM sqlite_master");
        // A connection of its own keeps the log's index mapped for Stamp(); it has read the file
        // once, so it knows the file is in WAL mode and has mapped the index.
        watcher_ = std::make_unique<Connection>(options.path, true);
        watcher_->Exec("SELECT count(*) FROM sqlite_master");
        // May be null, in which case Stamp has no answer to give and the store works without it.
        wal_index_ = MapWalIndex(*watcher_);
        checkpoint_pages_ = std::max(1, options.checkpoint_pages);
        int page_size = 4096;
        {
            Query q(*writer_, "PRAGMA page_size");
            if (q.Step()) page_size = static_cast<int>(q.Int(0));
        }
        // The limit in bytes becomes pages: 67108864 bytes at 4096 per page are 16384. It is at
        // least twice the checkpoint step, so the ordinary checkpoint gets its chance before the
        // log must be folded back with writers waiting. With these figures the size limit below is
        // 16384 * 4096 / 4, or 16777216 bytes.
        wal_limit_pages_ = std::max<std::int64_t>(checkpoint_pages_ * 2,
                                                  options.wal_limit_bytes / std::max(1, page_size));
        // A log that was folded back is cut to this size instead of keeping its high-water mark.
        const std::string limit =
            "PRAGMA journal_size_limit = " + std::to_string(wal_limit_pages_ * page_size / 4);
        writer_->Exec(limit.c_str());
        // The order of these two calls matters: SQLite implements automatic checkpoints with the
        // same hook, so switching them off afterwards would remove OnWalCommit again.
        sqlite3_wal_autocheckpoint(writer_->db(), 0);
        sqlite3_wal_hook(writer_->db(), &SqliteStore::OnWalCommit, this);
        // The threads start last because they use the connections and limits set above. An
        // exception before this point leaves no running thread behind.
        checkpoint_thread_ = std::thread([this] { CheckpointLoop(); });
        writer_thread_ = std::thread([this] { WriterLoop(); });
    }

    ~SqliteStore() override {
        // Queued writes are answered first, then the writer thread ends, then the checkpoint
        // thread. The last two must not be swapped: a batch may have left the turn to the
        // checkpoint thread for a fold, and only that thread passes it on. Callers of Write and
        // Read have to be finished before the store is destroyed.
        WaitForQueued();
        {
            std::lock_guard lock(queue_mutex_);
            // Set under the mutex, so the change cannot fall between the thread's look at the flag
            // and its going to sleep, where the wake-up would be lost.
            writer_stopping_ = true;
        }
        writer_wake_.notify_one();
        writer_thread_.join();
        {
            std::lock_guard lock(checkpoint_mutex_);
            stopping_ = true;
        }
        checkpoint_wake_.notify_all();
        checkpoint_thread_.join();
    }

    // The log index's header: what SQLite itself reads, without a lock, to learn whether
    // anything was committed since its last read. A writer changes the second copy first, so two
    // equal copies read first to second are one whole header.
    std::optional<CommitStamp> Stamp() const override {
        // An empty result means "cannot tell", not "unchanged"; the caller then has to read the
        // database itself. It occurs without a mapped index, before the index is built, or while a
        // commit is just rewriting the header.
        if (!wal_index_) return std::nullopt;
        CommitStamp first;
        CommitStamp second;
        // Word by word, because another thread or process may write meanwhile. The acquire loads
        // keep the compiler and the processor from moving the second pass ahead of the first, on
        // which the comparison below depends.
        for (std::size_t i = 0; i < kWalIndexHeaderWords; ++i)
            first[i] = __atomic_load_n(wal_index_ + i, __ATOMIC_ACQUIRE);
        for (std::size_t i = 0; i < kWalIndexHeaderWords; ++i)
            second[i] = __atomic_load_n(wal_index_ + kWalIndexHeaderWords + i, __ATOMIC_ACQUIRE);
        // Byte 12 is set once the index has been built from the log.
        const bool built = reinterpret_cast<const unsigned char*>(first.data())[12] != 0;
        if (first != second || !built) return std::nullopt;
        return first;
    }

    void Read(const std::function<void(Tx&)>& fn) override {
        std::unique_ptr<Connection> connection;
        {
            std::unique_lock lock(readers_mutex_);
            // With all readers lent out the caller waits here, so the size of the pool is the
            // number of reads that run at once. A Read nested inside `fn` takes a second
            // connection and can wait for ever when none is left.
            readers_free_.wait(lock, [&] { return !idle_readers_.empty(); });
            connection = std::move(idle_readers_.back());
            idle_readers_.pop_back();
        }
        // Returns the connection on every way out. Its destructor runs after the COMMIT or the
        // Rollback below, so the pool gets connections without an open transaction.
        struct GiveBack {
            SqliteStore* store;
            std::unique_ptr<Connection>& connection;
            ~GiveBack() {
                std::lock_guard lock(store->readers_mutex_);
                store->idle_readers_.push_back(std::move(connection));
                store->readers_free_.notify_one();
            }
        } give_back{this, connection};
        // A plain BEGIN takes no lock; the snapshot is fixed by the first query. From then on all
        // queries in `fn` see the same state, however many writes are committed meanwhile.
        connection->Run("BEGIN");
        try {
            SqliteTx tx(*connection);
            fn(tx);
            connection->Run("COMMIT");
        } catch (...) {
            Rollback(*connection);
            throw;
        }
    }

    // Group commit: a writer that finds no batch running runs every queued write in one
    // transaction, each inside its own savepoint, and commits once for all of them. A write still
    // returns only after the commit that holds it, and fails alone when its own function throws.
    // Each queued write sleeps on its own wake-up: the leader wakes the writes it committed and
    // hands the next batch to the oldest waiter alone, so no commit wakes the whole queue.
    void Write(const std::function<void(Tx&)>& fn) override {
        // The job lives on this thread's stack while the queue holds a pointer to it. That works
        // because this function does not return before the job has been taken from the queue and
        // its batch is over. Do not call Write from inside `fn` or from a commit hook: the inner
        // write would wait for a turn that its own thread holds.
        WriteJob job;
        job.fn = &fn;
        std::unique_lock lock(queue_mutex_);
        queue_.push_back(&job);
        // With a batch running the thread sleeps until its write is finished (`done`) or it has to
        // lead (`leads`). Otherwise it takes the turn itself, under the same lock, so two threads
        // cannot both find it free.
        if (batch_running_)
            job.wake.wait(lock, [&] { return job.done || job.leads; });
        else
            batch_running_ = true;
        if (!job.done) {
            // Leading: this write is the oldest queued, so it is in the batch taken here.
            Answer(LeadBatch(lock, &job));
        }
        // Throws in the thread that asked for the write, also when another thread ran it.
        if (job.error) std::rethrow_exception(job.error);
    }

    // Nobody waits for these: the store's writer thread leads the batches that begin with one,
    // and whoever commits one answers it.
    bool QueuesWrites() const override { return true; }

    void Queue(std::function<void(Tx&)> fn, WriteDone done) override {
        auto job = std::make_unique<WriteJob>();
        job->owned = std::move(fn);
        // The job is on the heap and does not move, so the pointer to its own function stays valid
        // until Answer deletes it. `done` must hold a callable: a non-empty `then` is what marks
        // the job as queued, and without it the job would be treated as one with a waiting thread.
        job->fn = &job->owned;
        job->then = std::move(done);
        std::lock_guard lock(queue_mutex_);
        queue_.push_back(job.release());
        ++unanswered_;
        // With nobody running, the turn is taken here on behalf of the writer thread, so a Write
        // arriving before that thread wakes up joins the queue and does not start a second batch.
        // If a batch is running, PassTurnLocked finds this job later.
        if (!batch_running_) {
            batch_running_ = true;
            writer_leads_ = true;
            writer_wake_.notify_one();
        }
    }

    void WaitForQueued() override {
        std::unique_lock lock(queue_mutex_);
        // Waits until the callbacks have returned, not just until the commits are done. A callback
        // must therefore not call this, because its own job still counts as unanswered while it
        // runs.
        all_answered_.wait(lock, [this] { return unanswered_ == 0; });
    }

private:
    static bool StartsWithFileUri(const std::string& path) { return path.rfind("file:", 0) == 0; }
    static void Rollback(Connection& connection) {
        // After some errors SQLite has already rolled back by itself, and a ROLLBACK without a
        // transaction is an error. A failure here is swallowed so that the exception which led to
        // it reaches the caller.
        if (!sqlite3_get_autocommit(connection.db())) {
            try {
                connection.Run("ROLLBACK");
            } catch (const StoreError&) {
            }
        }
    }

    // One write in the queue, in two forms. From Write it sits on the caller's stack, and that
    // thread sleeps on `wake`. From Queue it is on the heap with its function in `owned`, and is
    // answered through `then`. The flags are read and set under queue_mutex_; `error` is filled by
    // the thread running the batch, before it reports the job as done.
    struct WriteJob {
        const std::function<void(Tx&)>* fn = nullptr;
        std::exception_ptr error;
        bool done = false;   // its batch has committed or failed
        bool leads = false;  // it runs the next batch
        std::condition_variable wake;
        // A queued write (Queue) owns its function and is answered through `then`.
        std::function<void(Tx&)> owned;
        WriteDone then;
    };
    // Bounds how long a write can be held up by others sharing its commit. With 150 writes
    // waiting, the batches take 64, 64 and 22.
    static constexpr std::size_t kMaxBatch = 64;

    // Runs the oldest queued writes as one batch and passes the turn on. Called holding the
    // turn and the lock; returns with the lock released, and with the queued writes of the
    // batch, for the caller to answer.
    std::vector<WriteJob*> LeadBatch(std::unique_lock<std::mutex>& lock, WriteJob* own) {
        // Takes from the front, so writes are executed in the order in which they were queued.
        // Jobs beyond the limit stay for the next batch.
        std::vector<WriteJob*> batch;
        while (!queue_.empty() && batch.size() < kMaxBatch) {
            batch.push_back(queue_.front());
            queue_.pop_front();
        }
        // The lock is free while the batch runs, so other threads can queue up meanwhile; these
        // form the next batch. The turn, not the lock, keeps them off the writer connection.
        lock.unlock();
        const bool fold = RunBatch(batch);
        lock.lock();
        std::vector<WriteJob*> queued;
        // Under the lock: a woken write may return, and its job leave the stack, only once
        // the lock is free again.
        for (WriteJob* j : batch) {
            // Queued jobs have no thread to wake. They are handed to the caller, who answers them
            // after the lock is released, since a callback may take its time or queue further
            // writes.
            if (j->then) {
                queued.push_back(j);
                continue;
            }
            j->done = true;
            // The leader's own job is skipped because its thread is the one running here and sees
            // `done` when it looks.
            if (j != own) j->wake.notify_one();
        }
        if (fold) {
            // The checkpoint thread takes the turn, folds the log back and passes it on.
            lock.unlock();
            {
                std::lock_guard checkpoint(checkpoint_mutex_);
                fold_wanted_ = true;
            }
            checkpoint_wake_.notify_one();
        } else {
            PassTurnLocked();
            lock.unlock();
        }
        return queued;
    }

    // Answers queued writes whose batch is over; called without the lock.
    void Answer(const std::vector<WriteJob*>& queued) {
        for (WriteJob* j : queued) {
            // Takes back the ownership that Queue gave up, so the job is deleted at the end of
            // each round. The callback gets a null error when its write was committed.
            std::unique_ptr<WriteJob> job(j);
            try {
                job->then(job->error);
            } catch (...) {
                // An answer that fails to go out must not take the writer down with it.
            }
        }
        if (queued.empty()) return;
        std::lock_guard lock(queue_mutex_);
        // Lowered after all the callbacks of the batch have run, so that WaitForQueued cannot
        // return while one of them is still at work.
        unanswered_ -= queued.size();
        if (unanswered_ == 0) all_answered_.notify_all();
    }

    // Leads every batch that a queued write is first in. Stops once told to and nothing is
    // left for it.
    void WriterLoop() {
        std::unique_lock lock(queue_mutex_);
        for (;;) {
            writer_wake_.wait(lock, [this] { return writer_leads_ || writer_stopping_; });
            // A turn that was handed over is used before a request to stop is obeyed; leaving it
            // would block each later write.
            if (!writer_leads_) return;
            // Cleared before the batch, because passing the turn on at its end may set it again
            // for this same thread.
            writer_leads_ = false;
            Answer(LeadBatch(lock, nullptr));
            // LeadBatch returned without the lock and Answer takes it itself, so it is taken again
            // only here, before the next wait.
            lock.lock();
        }
    }

    // The next batch goes to the oldest queued write (to the writer thread when nobody waits
    // for it); with none queued, the next writer leads. Called with queue_mutex_ held.
    void PassTurnLocked() {
        // batch_running_ stays true when there is a successor, so no newcomer can take the turn
        // between this moment and the successor's waking up.
        if (queue_.empty()) {
            batch_running_ = false;
            return;
        }
        WriteJob* next = queue_.front();
        if (next->then) {
            writer_leads_ = true;
            writer_wake_.notify_one();
            return;
        }
        next->leads = true;
        next->wake.notify_one();
    }

    // Only the thread running the batch touches the writer connection. True when the committed
    // log is past its limit and must be folded back before the next batch.
    bool RunBatch(const std::vector<WriteJob*>& batch) {
        // Hooks are kept per job until the COMMIT has succeeded, so nobody is told of a change
        // that is lost in the end. They run on this thread with the turn still held, and keep the
        // order of the jobs.
        std::vector<std::vector<std::function<void()>>> hooks(batch.size());
        try {
            writer_->Run("BEGIN IMMEDIATE");
            for (std::size_t i = 0; i < batch.size(); ++i) {
                // The savepoint is the border of one job: when its function throws, only its own
                // changes are undone and the others in the batch still commit. Later jobs see the
                // changes of earlier ones.
                writer_->Run("SAVEPOINT job");
                SqliteTx tx(*writer_);
                try {
                    (*batch[i]->fn)(tx);
                    writer_->Run("RELEASE job");
                    hooks[i] = std::move(tx.CommitHooks());
                } catch (...) {
                    // The exception is saved before the rollback, which could throw itself.
                    // ROLLBACK TO undoes the changes but leaves the savepoint open, so the RELEASE
                    // must follow, or it would stay on the stack under the next job's.
                    batch[i]->error = std::current_exception();
                    writer_->Run("ROLLBACK TO job");
                    writer_->Run("RELEASE job");
                }
            }
            writer_->Run("COMMIT");
        } catch (...) {
            // The batch did not commit: every write in it fails.
            Rollback(*writer_);
            // A job that failed by itself keeps its own error; the rest, including those whose
            // functions had succeeded, get the one that stopped the batch. No fold is requested
            // then, and the turn goes straight on.
            for (WriteJob* j : batch)
                if (!j->error) j->error = std::current_exception();
            return false;
        }
        // Hooks see commits in the order they happened: the next batch waits for these.
        for (auto& job_hooks : hooks)
            for (auto& hook : job_hooks) hook();
        return wal_pages_.load(std::memory_order_relaxed) >= wal_limit_pages_;
    }

    // The log is over its limit: copy it back and restart it while this thread holds the write
    // turn, so the copy cannot fall behind new commits. The writes of the batch that crossed the
    // limit have returned already. Waits (busy timeout) only for readers still on the old log
    // and for other processes' writers; whatever it cannot finish is left for the next batch.
    void FoldLogBack() {
        // TRUNCATE copies the whole log into the database and cuts it to length zero. If it fails,
        // the counters stay as they are, so the next committed batch is still over the limit and
        // asks for a fold again.
        int rc = sqlite3_wal_checkpoint_v2(checkpointer_->db(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                           nullptr, nullptr);
        if (rc == SQLITE_OK) {
            wal_pages_.store(0, std::memory_order_relaxed);
            checkpointed_pages_.store(0, std::memory_order_relaxed);
        }
        // The turn is passed on whether the checkpoint worked or not, because the writers waiting
        // for it would otherwise sleep for ever.
        std::lock_guard lock(queue_mutex_);
        PassTurnLocked();
    }

    // SQLite calls this from within the COMMIT, on the thread running the batch, so it only notes
    // the log's size and perhaps wakes the checkpoint thread. The result has to be SQLITE_OK,
    // since any other code would come back as an error of a commit that has already happened.
    static int OnWalCommit(void* self, sqlite3*, const char*, int pages) {
        auto* store = static_cast<SqliteStore*>(self);
        store->wal_pages_.store(pages, std::memory_order_relaxed);
        // Once the log has grown by checkpoint_pages since the last checkpoint (or since it
        // started afresh). Past a fixed mark, every commit woke the checkpoint, which then
        // copied each batch's pages to the database as they came, with two fsyncs each time.
        const int since = store->checkpointed_pages_.load(std::memory_order_relaxed);
        // With a step of 1000 and a last checkpoint at 1500 pages, 2400 gives 900 and nothing
        // happens, while 2500 gives 1000 and wakes the thread. If the log has started afresh at 40
        // pages, `since` is larger than `pages` and counts as 0, which gives 40 and not a negative
        // number.
        if (pages - (since <= pages ? since : 0) >= store->checkpoint_pages_) {
            {
                std::lock_guard lock(store->checkpoint_mutex_);
                store->checkpoint_wanted_ = true;
            }
            store->checkpoint_wake_.notify_one();
        }
        return SQLITE_OK;
    }

    // Both kinds of checkpoint run here, one at a time (SQLite refuses a second one at once
    // instead of waiting). A fold the write path asked for is done even while stopping: the
    // write turn is this thread's until it is done.
    void CheckpointLoop() {
        std::unique_lock lock(checkpoint_mutex_);
        while (!stopping_ || fold_wanted_) {
            // Also goes on after a second without a request, so that pages which an earlier round
            // could not copy, or too few to reach the step, get copied while the store is quiet.
            checkpoint_wake_.wait_for(lock, std::chrono::seconds(1), [this] {
                return stopping_ || checkpoint_wanted_ || fold_wanted_;
            });
            // The requests are read and cleared before the lock is released, so one that arrives
            // during the work is seen in the next round. A fold also settles a wish for an
            // ordinary checkpoint, since it copies everything.
            const bool fold = fold_wanted_;
            fold_wanted_ = false;
            checkpoint_wanted_ = false;
            lock.unlock();
            if (fold) {
                FoldLogBack();
            } else {
                // Passive: never waits for readers or writers; whatever it cannot copy now waits
                // for the next round.
                int log = 0;
                int copied = 0;
                if (sqlite3_wal_checkpoint_v2(checkpointer_->db(), nullptr,
                                              SQLITE_CHECKPOINT_PASSIVE, &log,
                                              &copied) == SQLITE_OK)
                    checkpointed_pages_.store(log, std::memory_order_relaxed);
            }
            lock.lock();
        }
    }

    // After the constructor, only the holder of the write turn uses this connection; the turn
    // takes the place of a mutex for it.
    std::unique_ptr<Connection> writer_;
    std::unique_ptr<Connection> checkpointer_;
    std::unique_ptr<Connection> watcher_;
    const std::uint32_t* wal_index_ = nullptr;  // mapped while watcher_ is open
    int checkpoint_pages_ = 1000;
    std::int64_t wal_limit_pages_ = 16384;
    // Relaxed order is enough for both counters: each is a number by itself, and no other data is
    // published through it.
    std::atomic<std::int64_t> wal_pages_{0};  // pages in the log after the last commit
    std::atomic<int> checkpointed_pages_{0};  // the log's size when the last checkpoint ran
    std::thread checkpoint_thread_;
    std::mutex checkpoint_mutex_;
    std::condition_variable checkpoint_wake_;
    bool checkpoint_wanted_ = false;
    bool fold_wanted_ = false;  // the write turn waits for a fold back
    bool stopping_ = false;
    std::mutex queue_mutex_;
    // Points to jobs it does not own in the case of Write, whose jobs lie on the stacks of waiting
    // threads, and to heap jobs that Answer will delete in the case of Queue.
    std::deque<WriteJob*> queue_;
    bool batch_running_ = false;  // a batch or a fold holds the write turn
    std::thread writer_thread_;
    std::condition_variable writer_wake_;
    bool writer_leads_ = false;  // the writer thread runs the next batch
    bool writer_stopping_ = false;
    std::size_t unanswered_ = 0;  // queued writes not answered yet
    std::condition_variable all_answered_;
    std::mutex readers_mutex_;
    std::condition_variable readers_free_;
    // Holds only the readers not in use. A connection that is lent out belongs to the running Read
    // until GiveBack returns it.
    std::vector<std::unique_ptr<Connection>> idle_readers_;
};

}  // namespace

// Comes back with the file migrated and both background threads running. A bad option or a file
// that cannot be opened is reported by StoreError, not by a null pointer.
std::unique_ptr<Store> OpenSqliteStore(const SqliteOptions& options) {
    return std::make_unique<SqliteStore>(options);
}

}  // namespace hoserush::server
