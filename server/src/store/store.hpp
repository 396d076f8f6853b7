#pragma once
// The store: everything the server keeps lives behind these two interfaces.
// The functions speak only to Tx, so a PostgreSQL store can replace SQLite without touching them.
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace hoserush::server {

class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct PlayerRecord {
    std::string id;
    // SHA-256 (hex) of the identifier of the device the player was made on. A device that took
    // an older player over (through the linked ZEBEDEE account) logs in as that player instead.
    std::string custom_id_hash;
    std::optional<std::string> display_name;
    std::optional<std::string> referred_by;
    std::int64_t created_ms = 0;
};

// Display names compared by a new rule: a player's key, and a player who lost the name to one
// registered before (`kept_by`).
struct DisplayNameKeyOf {
    std::string player_id;
    std::string key;
};
struct DisplayNameReset {
    std::string player_id;
    std::string display_name;
    std::string kept_by;
};

struct LinkedAccount {
    std::string gamertag;
    std::string email;
    std::int64_t linked_ms = 0;  // the latest code exchange that linked it
};

struct ItemRecord {
    std::string item_instance_id;
    std::string item_id;
    std::string item_class;
    std::string display_name;
    std::string annotation;
    std::int64_t purchase_ms = 0;
    std::string catalog_version;
    std::int64_t unit_price = 0;
};

// One row of a leaderboard: higher value first, then lower seq (who got there first).
struct BoardEntry {
    std::string player_id;
    std::int64_t value = 0;
    std::int64_t seq = 0;
};

struct BoardChange {
    std::optional<BoardEntry> before;
    BoardEntry after;
    std::int64_t version = 0;  // the board's version after this change
};

struct DailyUsage {
    std::int64_t amount = 0;
    std::int64_t calls = 0;
};

// Sats withdrawn on `day` (the Unix second the UTC day starts at).
struct WithdrawCounter {
    std::int64_t day = 0;
    std::int64_t amount = 0;
};

// One ended tournament: who won what, and when it was settled.
struct SettlementRecord {
    std::string kind;                   // "daily", "weekly" or "monthly"
    std::int64_t period = 0;            // its start
    std::optional<std::string> winner;  // none when no enrolled player scored
    std::optional<std::string> winner_name;
    std::int64_t prize = 0;  // 0: nothing was paid
    std::int64_t at_ms = 0;
};

struct PayoutRecord {
    std::int64_t id = 0;
    std::string player_id;
    std::string kind;         // "zebedee" or "wallet"
    std::string destination;  // gamer tag or wallet account
    std::string currency;
    std::int64_t amount = 0;
    std::string status;  // pending, paid, failed
    std::int64_t created_ms = 0;
    // The outbox: who may send it until when, how often it was tried, and the last answer.
    std::string lease_owner;
    std::int64_t lease_until_ms = 0;
    std::int64_t attempts = 0;
    std::int64_t finished_ms = 0;
    std::string last_error;
    // What the provider knows the payout by: random, so a store restored from an older backup
    // never hands out a reference the provider has already paid.
    std::string reference;
};

// A tournament run: handed out with its seed, uploaded with the score and the recipe the game
// recorded, and re-played by a verifier before its score may win a prize.
struct RunRecord {
    std::string id;
    std::string player_id;
    std::int64_t seed = 0;
    std::int64_t started_ms = 0;
    // started, queued (uploaded), verifying (leased to a verifier), verified, review (the replay
    // made another score) or refused (the recipe cannot be replayed)
    std::string status;
    std::int64_t score = 0;                // what the game reported
    std::optional<std::int64_t> replayed;  // what the replay made
    std::string build;
    std::string recipe;
    std::int64_t uploaded_ms = 0;
    std::string lease_owner;
    std::int64_t lease_until_ms = 0;
    std::int64_t attempts = 0;  // claims so far
    std::string reason;         // why it was refused
    std::int64_t finished_ms = 0;
};

// A verified run as a leaderboard row points at it: its id and the build that recorded it.
struct VerifiedRunRef {
    std::string id;
    std::string build;
};

// A verifier, by the name its process gives itself in every claim.
struct VerifierRecord {
    std::string name;
    std::int64_t leases = 0;     // runs leased to it now
    std::int64_t lapses = 0;     // its leases in a row that ran out without a verdict
    std::int64_t lapsed_ms = 0;  // when the last of them ran out
    std::int64_t seen_ms = 0;    // its last claim
};

// A lease that ran out without a verdict: the run and the verifier that held it.
struct LapsedLease {
    std::string run_id;
    std::string verifier;
};

// A deposit the development wallet booked, found by its reference.
struct WalletDepositRecord {
    std::string account;
    std::string symbol;
    std::int64_t amount = 0;
};

struct OAuthCodeRecord {
    std::string client_id;
    std::string redirect_uri;
    std::string code_challenge;
    std::string gamertag;
    std::string email;
    std::int64_t expires_ms = 0;
};

// One unit of work. Every method throws StoreError when the store fails.
class Tx {
public:
    virtual ~Tx() = default;

    // Runs after the transaction has committed, in commit order (never after a rollback).
    virtual void OnCommit(std::function<void()> fn) = 0;

    // Players and sessions. Tickets, tokens and device identifiers arrive here already hashed.
    virtual std::optional<PlayerRecord> FindPlayer(std::string_view id) = 0;
    // The player the device logs in as.
    virtual std::optional<PlayerRecord> FindPlayerByCustomIdHash(std::string_view hash) = 0;
    virtual void InsertPlayer(const PlayerRecord& player) = 0;
    // Every device that logs in as `from` logs in as `to` from now on; how many there were.
    virtual std::int64_t MoveDevices(std::string_view from, std::string_view to,
                                     std::int64_t at_ms) = 0;
    // false when another player holds the same folded name.
    virtual bool SetDisplayName(std::string_view player, std::string_view name,
                                std::string_view folded) = 0;
    virtual std::map<std::string, std::optional<std::string>> DisplayNames(
        const std::vector<std::string>& players) = 0;
    // Whether the keys of the display names wait to be made again by a new rule (a migration
    // asked for it).
    virtual bool DisplayNameKeysPending() = 0;
    // Players with a display name, in the order they registered.
    virtual std::vector<PlayerRecord> NamedPlayers() = 0;
    // Every named player's key becomes the one in `keys`; each of `resets` loses the name (it
    // has none then) and is kept in `display_name_resets`. Ends the pending state.
    virtual void ReplaceDisplayNameKeys(const std::vector<DisplayNameKeyOf>& keys,
                                        const std::vector<DisplayNameReset>& resets,
                                        std::int64_t at_ms) = 0;
    virtual void SetReferredBy(std::string_view player, std::string_view referrer) = 0;
    virtual void InsertSession(std::string_view ticket_hash, std::string_view player,
                               std::int64_t expires_ms) = 0;
    virtual std::optional<std::string> SessionPlayer(std::string_view ticket_hash,
                                                     std::int64_t now_ms) = 0;
    virtual std::optional<std::int64_t> SessionExpiry(std::string_view ticket_hash) = 0;
    virtual void DeleteExpiredSessions(std::int64_t now_ms) = 0;

    // Money. Post writes the ledger entry and the balance together; it refuses (false, nothing
    // written) a change that would take the balance below zero.
    virtual void OpenBalance(std::string_view player, std::string_view currency) = 0;
    virtual std::int64_t Balance(std::string_view player, std::string_view currency) = 0;
    virtual bool Post(std::string_view player, std::string_view currency, std::int64_t delta,
                      std::string_view reason, std::int64_t at_ms) = 0;
    virtual DailyUsage Usage(std::string_view player, std::string_view rule, std::int64_t day) = 0;
    virtual void AddUsage(std::string_view player, std::string_view rule, std::int64_t day,
                          std::int64_t amount) = 0;
    virtual std::optional<WithdrawCounter> GetWithdrawCounter(std::string_view player) = 0;
    virtual void SetWithdrawCounter(std::string_view player, const WithdrawCounter& counter) = 0;
    virtual std::int64_t InsertPayout(const PayoutRecord& payout) = 0;
    // Settles a pending payout; false when it was settled already (by this or another worker).
    virtual bool FinishPayout(std::int64_t id, std::string_view status,
                              std::string_view provider_reference, std::int64_t at_ms) = 0;
    // Takes the oldest pending payout that is due and either unleased, past its lease or leased
    // to `mine`, and leases it to `claimer` until `lease_until_ms`.
    virtual std::optional<PayoutRecord> ClaimPayout(std::string_view mine, std::string_view claimer,
                                                    std::int64_t now_ms,
                                                    std::int64_t lease_until_ms) = 0;
    // The provider's answer was unknown: try again at `next_attempt_ms`, left leased to `owner`
    // until `lease_until_ms` (the one that holds what the retry needs gets the first go).
    virtual void RetryPayoutLater(std::int64_t id, std::int64_t next_attempt_ms,
                                  std::string_view owner, std::int64_t lease_until_ms,
                                  std::string_view error) = 0;
    virtual std::vector<PayoutRecord> Payouts(std::string_view player, std::int64_t limit) = 0;
    // Payouts of every player still waiting for the provider's word.
    virtual std::int64_t PendingPayouts() = 0;
    // Sats sent to one payout account (a folded gamer tag) on `day`, over all its players.
    virtual std::int64_t AccountWithdrawn(std::string_view account, std::int64_t day) = 0;
    virtual void AddAccountWithdrawn(std::string_view account, std::int64_t day,
                                     std::int64_t delta) = 0;

    // Tournament runs and the verifiers' queue.
    virtual void InsertRun(const RunRecord& run) = 0;
    virtual std::optional<RunRecord> FindRun(std::string_view id) = 0;
    // Queues a started run with its score and recipe; false when it is not waiting for them.
    virtual bool QueueRun(std::string_view id, std::int64_t score, std::string_view build,
                          std::string_view recipe, std::int64_t at_ms) = 0;
    // Takes the oldest queued run of `build` and leases it to `claimer` until `lease_until_ms`
    // (one claim more).
    virtual std::optional<RunRecord> ClaimRun(std::string_view build, std::string_view claimer,
                                              std::int64_t now_ms, std::int64_t lease_until_ms) = 0;
    // Ends a run `claimer` holds as verified, review or refused, and sets the claimer's lapses
    // back to 0; false when it does not hold it (another took it over, or it has ended).
    virtual bool FinishRun(std::string_view id, std::string_view claimer, std::string_view status,
                           std::optional<std::int64_t> replayed, std::string_view reason,
                           std::int64_t at_ms) = 0;
    // Puts every run whose lease ran out by `now_ms` without a verdict back in the queue, and
    // counts a lapse against the verifier that held it.
    virtual std::vector<LapsedLease> LapseLeases(std::int64_t now_ms) = 0;
    // Notes a claim by `name` at `at_ms`.
    virtual void SeeVerifier(std::string_view name, std::int64_t at_ms) = 0;
    // The verifier by its name, with the leases it holds at `now_ms`; zeros for a name not seen.
    virtual VerifierRecord FindVerifier(std::string_view name, std::int64_t now_ms) = 0;
    // The verifiers that claimed since `since_ms`, the latest first, at most `limit`.
    virtual std::vector<VerifierRecord> Verifiers(std::int64_t since_ms, std::int64_t now_ms,
                                                  std::int64_t limit) = 0;
    // Runs uploaded in [from_ms, to_ms) that wait for a verifier or are being re-played.
    virtual std::int64_t RunsAwaitingVerdict(std::int64_t from_ms, std::int64_t to_ms) = 0;
    // Runs in one status, the latest upload first.
    virtual std::vector<RunRecord> RunsWithStatus(std::string_view status, std::int64_t limit) = 0;
    // The player's uploaded runs (not those still being played), the latest started first.
    virtual std::vector<RunRecord> PlayerRuns(std::string_view player, std::int64_t limit) = 0;
    // The player's first verified run of `score` uploaded in [from_ms, to_ms): the run behind
    // that score on a verified board.
    virtual std::optional<VerifiedRunRef> VerifiedRunOf(std::string_view player, std::int64_t score,
                                                        std::int64_t from_ms,
                                                        std::int64_t to_ms) = 0;

    // Statistics, kept per period (the Unix second the period starts at).
    // Raises the player's value when `value` is higher; nullopt when nothing changed.
    virtual std::optional<BoardChange> RaiseStatistic(std::string_view player,
                                                      std::string_view name, std::int64_t period,
                                                      std::int64_t value, std::int64_t at_ms) = 0;
    virtual std::optional<std::int64_t> StatisticValue(std::string_view player,
                                                       std::string_view name,
                                                       std::int64_t period) = 0;
    virtual std::int64_t BoardVersion(std::string_view name, std::int64_t period) = 0;
    // Raised by every change of a display name, so that names kept beside a leaderboard are
    // checked in the same read as the board's version.
    virtual std::int64_t DisplayNamesVersion() = 0;
    virtual std::vector<BoardEntry> LoadBoard(std::string_view name, std::int64_t period) = 0;
    // The rows written after board version `version`, in no particular order. A row's seq is
    // the board version that wrote it.
    virtual std::vector<BoardEntry> BoardChangesSince(std::string_view name, std::int64_t period,
                                                      std::int64_t version) = 0;

    // Tournaments. Enrolment is per week (`period` the week's start).
    virtual bool IsEnrolled(std::string_view player, std::int64_t period) = 0;
    virtual bool Enrol(std::string_view player, std::int64_t period, std::int64_t at_ms) = 0;
    // Every week someone enrolled for.
    virtual std::vector<std::int64_t> EnrolmentWeeks() = 0;
    // The best of `statistic` in the period [start, end) among the players who enrolled, before
    // `end`, for a week that overlaps it.
    virtual std::optional<std::string> TopEnrolledPlayer(std::string_view statistic,
                                                         std::int64_t start, std::int64_t end) = 0;
    // The periods of one kind ("daily", "weekly", "monthly") settled already.
    virtual std::vector<std::int64_t> SettledTournaments(std::string_view kind) = 0;
    // Whether that period was settled once it had ended (at or after `end_ms`); an upgrade marked
    // some periods settled before their end only so that they never pay.
    virtual bool SettledAfter(std::string_view kind, std::int64_t period, std::int64_t end_ms) = 0;
    // false when the period was settled already (by this or another server instance).
    virtual bool MarkTournamentSettled(std::string_view kind, std::int64_t period,
                                       const std::optional<std::string>& winner, std::int64_t prize,
                                       std::int64_t at_ms) = 0;

    // The settled tournaments, latest period first; `before` (a period start) pages back.
    virtual std::vector<SettlementRecord> Settlements(std::int64_t before, std::int64_t limit) = 0;

    // Inventory, follows, events and the linked ZEBEDEE account.
    virtual void GrantItem(std::string_view player, const ItemRecord& item) = 0;
    virtual std::vector<ItemRecord> Items(std::string_view player) = 0;
    virtual bool AddFollow(std::string_view player, std::string_view name, std::int64_t at_ms) = 0;
    virtual void RecordEvent(std::string_view player, std::string_view name,
                             std::int64_t at_ms) = 0;
    virtual std::optional<LinkedAccount> FindLinkedAccount(std::string_view player) = 0;
    virtual void LinkAccount(std::string_view player, const LinkedAccount& account,
                             std::int64_t at_ms) = 0;
    virtual void UnlinkAccount(std::string_view player) = 0;
    // Players other than `except` whose linked account has this gamer tag (ASCII case folded).
    virtual std::int64_t PlayersLinkedTo(std::string_view gamertag, std::string_view except) = 0;
    // Their ids, at most `limit`, in the order they were linked.
    virtual std::vector<std::string> LinkedPlayers(std::string_view gamertag,
                                                   std::string_view except, std::int64_t limit) = 0;

    // Answers to requests that carried an Idempotency-Key, kept for good: a repeat of the key
    // gets the stored answer and changes nothing.
    struct StoredAnswer {
        std::string request_hash;
        std::string body;
    };
    virtual std::optional<StoredAnswer> FindAnswer(std::string_view player,
                                                   std::string_view key) = 0;
    virtual void KeepAnswer(std::string_view player, std::string_view key,
                            std::string_view request_hash, std::string_view body,
                            std::int64_t at_ms) = 0;

    // The stand-in services.
    virtual void PutDirectoryEntry(std::string_view path, std::string_view json,
                                   std::int64_t at_ms) = 0;
    virtual std::optional<std::string> DirectoryEntry(std::string_view path) = 0;
    virtual void InsertOAuthCode(std::string_view code_hash, const OAuthCodeRecord& code) = 0;
    // Returns the code once; every later call for the same code gets nullopt.
    virtual std::optional<OAuthCodeRecord> ConsumeOAuthCode(std::string_view code_hash) = 0;
    virtual void InsertOAuthToken(std::string_view token_hash, const LinkedAccount& user,
                                  std::int64_t expires_ms) = 0;
    virtual std::optional<LinkedAccount> OAuthTokenUser(std::string_view token_hash,
                                                        std::int64_t now_ms) = 0;
    virtual void InsertWalletToken(std::string_view token_hash, std::string_view account,
                                   std::int64_t expires_ms) = 0;
    virtual std::optional<std::string> WalletTokenAccount(std::string_view token_hash,
                                                          std::int64_t now_ms) = 0;
    // false when `reference` was deposited before (a repeat is not credited twice).
    virtual bool WalletDeposit(std::string_view reference, std::string_view account,
                               std::string_view symbol, std::int64_t amount,
                               std::int64_t at_ms) = 0;
    virtual std::int64_t WalletBalance(std::string_view account, std::string_view symbol) = 0;
    virtual std::optional<WalletDepositRecord> FindWalletDeposit(std::string_view reference) = 0;

    // Rewrites the probe's one row: a change that reaches the disk and that no player sees, by
    // which /ready learns whether commits go through.
    virtual void TouchProbe(std::int64_t at_ms) = 0;
};

// A mark of everything committed so far. Two equal stamps mean that nothing was committed in
// between, by any connection or process.
using CommitStamp = std::array<std::uint32_t, 12>;

class Store {
public:
    virtual ~Store() = default;
    // The stamp as of now, read without a transaction or a lock; empty when the store cannot
    // tell (then a cache has to ask the store every time).
    virtual std::optional<CommitStamp> Stamp() const { return std::nullopt; }
    // A consistent snapshot for reading.
    virtual void Read(const std::function<void(Tx&)>& fn) = 0;
    // Serialisable: the whole of `fn` commits or none of it does. An implementation may run `fn`
    // again after a serialisation conflict, so `fn` must not act outside the transaction.
    virtual void Write(const std::function<void(Tx&)>& fn) = 0;

    // Called once a queued write is over: with null after the commit that holds it (and its
    // commit hooks), or with what failed it, on the thread that committed it.
    using WriteDone = std::function<void(std::exception_ptr)>;
    // True when Queue hands the write to the store's own writer and returns at once, so that a
    // serving thread may queue a write without waiting for it.
    virtual bool QueuesWrites() const { return false; }
    // Write without waiting: the same guarantees, `done` in place of the return or the throw.
    // Without a writer of its own the store writes here, then calls `done`.
    virtual void Queue(std::function<void(Tx&)> fn, WriteDone done);
    // Returns once every write queued so far has been answered.
    virtual void WaitForQueued() {}
};

struct SqliteOptions {
    std::string path;
    int readers = 16;
    std::string synchronous = "normal";
    // A background checkpoint starts each time the log has grown by this many pages.
    int checkpoint_pages = 1000;
    // Past this size the writer itself folds the log back and starts it afresh, so a write storm
    // that never leaves the background checkpoint a quiet moment cannot grow it without bound.
    std::int64_t wal_limit_bytes = 64LL << 20;
};

std::unique_ptr<Store> OpenSqliteStore(const SqliteOptions& options);

struct PostgresOptions {
    std::string url;  // a libpq connection string or URI
    int connections = 16;
};

std::unique_ptr<Store> OpenPostgresStore(const PostgresOptions& options);

}  // namespace hoserush::server
