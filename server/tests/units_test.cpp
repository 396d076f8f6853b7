// The pieces under the API: rank index, period arithmetic, PKCE hashing, text folding, settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "config.hpp"
#include "crypto.hpp"
#include "economy/display_names.hpp"
#include "economy/leaderboard.hpp"
#include "store/store.hpp"
#include "support.hpp"
#include "text.hpp"
#include "timeutil.hpp"

namespace hrtest {
namespace {

using namespace hoserush::server;

// Exercises the server's building blocks by calling them directly, with no server running. The
// rank index is held against a plain sorted list, and the leaderboards and the batching of writes
// run on a SQLite file in a temporary folder. Periods, hashing, text folding and log lines are
// checked from tables of inputs and expected results. The settings tests pass command lines,
// environment variables and files to the parser and read back either the settings or the exit code
// and message.
bool Ahead(const BoardEntry& a, const BoardEntry& b) {
    // A tie goes to the lower seq, the one who reached the value first: 400 with seq 5 stands
    // above 400 with seq 9.
    return a.value != b.value ? a.value > b.value : a.seq < b.seq;
}

TEST(RankIndex, AgreesWithASortedListThroughManyRaises) {
    // A fixed seed makes the same sequence on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    RankIndex index;
    std::map<std::string, BoardEntry> truth;
    std::int64_t seq = 0;
    // Enough players that blocks split, and few values so that ties are common.
    for (int step = 0; step < 6000; ++step) {
        std::string player = "P" + std::to_string(rng() % 2500);
        std::int64_t value = rng() % 400;
        auto it = truth.find(player);
        // Only a higher value counts. A player who makes the same value again keeps the old seq,
        // and with it the place among ties.
        if (it != truth.end() && it->second.value >= value) continue;
        BoardChange change;
        // Taken before `truth` is overwritten below. It stays empty for a player who had no entry
        // yet.
        if (it != truth.end()) change.before = it->second;
        // Each accepted raise gets a seq of its own, so `Ahead` never finds two players equal and
        // the sorted list has just one possible order.
        change.after = {player, value, ++seq};
        truth[player] = change.after;
        index.Apply(change);
    }
    std::vector<BoardEntry> sorted;
    for (auto& [id, e] : truth) sorted.push_back(e);
    std::sort(sorted.begin(), sorted.end(), Ahead);
    ASSERT_EQ(index.Size(), static_cast<std::int64_t>(sorted.size()));
    for (std::size_t i = 0; i < sorted.size(); ++i)
        ASSERT_EQ(index.PositionOf(sorted[i].player_id), static_cast<std::int64_t>(i)) << i;
    // The last start leaves three entries for a request of 50, so that range runs past the end of
    // the board. The size is cast to long because the elements of a braced list must share one
    // type, here that of 0L.
    for (std::int64_t start : {0L, 1L, 511L, 512L, 1000L, static_cast<long>(sorted.size()) - 3}) {
        auto range = index.Range(start, 50);
        for (std::size_t k = 0; k < range.size(); ++k) {
            ASSERT_EQ(range[k].position, start + static_cast<std::int64_t>(k));
            ASSERT_EQ(range[k].entry.player_id, sorted[start + k].player_id);
        }
    }
    // An unknown player has no position. Zero could not say so, as it is the leader's.
    EXPECT_FALSE(index.PositionOf("nobody"));

    RankIndex rebuilt;
    // Assign gets a copy because `sorted` is read again just below. The last player's position
    // depends on everyone ahead, so it shows whether the rebuilt index counts them all.
    rebuilt.Assign(std::vector<BoardEntry>(sorted));
    EXPECT_EQ(rebuilt.PositionOf(sorted.back().player_id),
              index.PositionOf(sorted.back().player_id));
}

// Two Leaderboards over one store stand for two server instances: each keeps its own index, and
// the store is all they share.
TEST(Leaderboards, AnInstanceSeesChangesMadeByAnother) {
    // Declared before the store, so destroyed after it: the database is closed before its folder
    // goes.
    TempDir dir;
    auto store = OpenSqliteStore({(dir.path() / "db").string(), 2, "normal"});
    Leaderboards first(*store), second(*store);
    auto raise = [&](Leaderboards& boards, const std::string& player, std::int64_t value) {
        store->Write([&](Tx& tx) { boards.Raise(tx, player, "PlayerScore", 100, value, 0); });
    };
    raise(first, "a", 10);
    // This read also makes `second` load the board, so the next raise by `first` finds it holding
    // an older state.
    EXPECT_EQ(second.Top("PlayerScore", 100, 0, 10).size(), 1u);
    raise(first, "b", 20);  // applied in place by `first`, reloaded by `second`
    // Now `first` is the one left behind: it last saw "a" at 10.
    raise(second, "a", 30);
    for (Leaderboards* boards : {&first, &second}) {
        // The raise of "a" from 10 to 30 replaces its row, so there are two rows and not three,
        // and "b" with 20 falls to position 1, counted from zero.
        auto top = boards->Top("PlayerScore", 100, 0, 10);
        ASSERT_EQ(top.size(), 2u);
        EXPECT_EQ(top[0].entry.player_id, "a");
        EXPECT_EQ(top[0].entry.value, 30);
        EXPECT_EQ(boards->AroundPlayer("PlayerScore", 100, "b", 1)[0].position, 1);
    }
    // A failed transaction leaves no trace in the index either.
    EXPECT_THROW(store->Write([&](Tx& tx) {
        // The raise itself succeeds and the throw comes after it, so the index must not have taken
        // 99 before the commit. If it had, "c" would lead and Top would return three rows.
        first.Raise(tx, "c", "PlayerScore", 100, 99, 0);
        throw StoreError("abandoned");
    }),
                 StoreError);
    EXPECT_EQ(first.Top("PlayerScore", 100, 0, 10).size(), 2u);
}

// Writes that wait in Write share batches with queued ones, some awaited and some not; a write
// whose function throws fails alone, whichever way it came.
TEST(SqliteStore, AFailingWriteInABatchTakesNothingWithIt) {
    TempDir dir;
    auto store = OpenSqliteStore({(dir.path() / "db").string(), 4, "normal"});
    // Eighteen threads over three modes give six threads to each. Of a thread's 60 writes, the 20
    // with i divisible by 3 are refused and 40 are kept.
    constexpr int kThreads = 18, kWrites = 60;
    // A thread in kQueuedLeft goes straight on to its next write, so its writes can pile up in the
    // queue. The other two modes have one write under way at a time.
    enum Mode { kWaits, kQueuedAwaited, kQueuedLeft };
    std::atomic<int> hooks_run{0};
    // Made at full size at once: atomics can be neither copied nor moved, so this vector could not
    // grow.
    std::vector<std::atomic<int>> kept(kThreads);
    std::vector<std::atomic<int>> answered(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is copied because the loop goes on changing it. The rest is held by reference, which
        // holds good because the threads are joined and the queue is emptied before the test ends.
        threads.emplace_back([&, t] {
            const Mode mode = static_cast<Mode>(t % 3);
            for (int i = 0; i < kWrites; ++i) {
                // `t` and `i` are copied in, as a queued write may run after the loop has moved
                // on.
                auto write = [&, t, i](Tx& tx) {
                    // Each kept write adds 1 to its thread's own player, so the balance at the end
                    // is the number of writes kept.
                    tx.Post("p" + std::to_string(t), "ZLR", 1, "test", i);
                    tx.OnCommit([&] { ++hooks_run; });
                    // Thrown after the posting and the hook, so a refused write has both to undo.
                    if (i % 3 == 0) throw StoreError("refused");
                };
                if (mode == kWaits) {
                    try {
                        // A refusal leaves Write as an exception and skips the count of kept
                        // writes. `answered` goes up either way.
                        store->Write(write);
                        ++kept[t];
                    } catch (const StoreError&) {
                    }
                    ++answered[t];
                    continue;
                }
                // The callback holds this by reference. An awaited write keeps it alive by waiting
                // below; for a write left in the queue the callback never touches it, so it may be
                // gone by then.
                std::promise<void> done;
                // `failed` is null when the write was committed, and otherwise holds what its
                // function threw.
                store->Queue(write, [&, t, mode](std::exception_ptr failed) {
                    if (!failed) ++kept[t];
                    ++answered[t];
                    // Comes last: once the value is set, the waiting thread may leave this round
                    // of the loop, and both counts must be in by then.
                    if (mode == kQueuedAwaited) done.set_value();
                });
                if (mode == kQueuedAwaited) done.get_future().wait();
            }
        });
    }
    // Join first, so that nothing more can be queued, then wait for the queue. Only after both are
    // the counters final.
    for (auto& th : threads) th.join();
    store->WaitForQueued();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answered[t].load(), kWrites) << "thread " << t;
    int total = 0;
    store->Read([&](Tx& tx) {
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(tx.Balance("p" + std::to_string(t), "ZLR"), kept[t].load());
            total += kept[t];
        }
    });
    // 18 * (60 - 20) = 720 writes kept.
    EXPECT_EQ(total, kThreads * (kWrites - kWrites / 3));
    EXPECT_EQ(hooks_run.load(), total) << "a refused write's commit hooks never run";
}

// A period holds its start but not the next one's: Sunday 23:59:59 still belongs to the old week,
// and one second later the new week has begun.
TEST(Periods, StartOnUtcMidnightMondayAndTheFirst) {
    struct Case {
        const char* at;
        Period period;
        const char* start;
        const char* next;
    };
    // The cases sit where calendars turn: a week across New Year, a leap day, a December that
    // leads into January. 1970-01-01 was a Thursday, so its week starts three days before the
    // epoch, at a negative number of seconds.
    const Case cases[] = {
        {"2025-03-09T23:59:59Z", Period::Week, "2025-03-03T00:00:00Z",
         "2025-03-10T00:00:00Z"},  // Sunday
        {"2025-03-10T00:00:00Z", Period::Week, "2025-03-10T00:00:00Z",
         "2025-03-17T00:00:00Z"},  // Monday
        {"2024-12-31T23:59:59Z", Period::Week, "2024-12-30T00:00:00Z", "2025-01-06T00:00:00Z"},
        {"2024-02-29T12:00:00Z", Period::Month, "2024-02-01T00:00:00Z", "2024-03-01T00:00:00Z"},
        {"2024-12-31T23:59:59Z", Period::Month, "2024-12-01T00:00:00Z", "2025-01-01T00:00:00Z"},
        {"2024-12-31T23:59:59Z", Period::Day, "2024-12-31T00:00:00Z", "2025-01-01T00:00:00Z"},
        {"1970-01-01T00:00:00Z", Period::Week, "1969-12-29T00:00:00Z", "1970-01-05T00:00:00Z"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(FormatIsoUtc(PeriodStart(k.period, At(k.at))), k.start) << k.at;
        EXPECT_EQ(FormatIsoUtc(NextPeriodStart(k.period, At(k.at))), k.next) << k.at;
    }
    // From 1 March back to 1 February is 28 days in 2025, so a month's step cannot be a fixed
    // length.
    EXPECT_EQ(FormatIsoUtc(PreviousPeriodStart(
                  Period::Month, PeriodStart(Period::Month, At("2025-03-15T00:00:00Z")))),
              "2025-02-01T00:00:00Z");
    // Hours run on past 24 instead of turning into days: 93661 seconds are 26 hours, a minute and
    // a second.
    EXPECT_EQ(FormatDuration(3600 * 26 + 61), "26:01:01");
    // Every field of the written moment in its place, with its leading zeros.
    const std::pair<std::int64_t, const char*> moments[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1741173307, "2025-03-05T11:15:07Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
        {-62135596800, "0001-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59Z"},
    };
    // The second before the epoch, -1, must round down to the day before and leave 86399 seconds
    // of it, which is 23:59:59. The two largest numbers here are the last second of year 9999 and
    // the first of year 1.
    for (const auto& [seconds, text] : moments) EXPECT_EQ(FormatIsoUtc(seconds), text) << seconds;
}

TEST(Crypto, PkceChallengeMatchesTheRfcExample) {
    // The challenge is the hash's 32 raw bytes in the URL alphabet without "=" padding, not its
    // hex text.
    EXPECT_EQ(Base64Url(Sha256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // 32 bytes are 256 bits; at six bits a character, without padding, that takes 43 characters.
    EXPECT_EQ(RandomToken(32).size(), 43u);
    EXPECT_NE(RandomToken(), RandomToken());
    // One after another on a thread, as tickets are hashed: nothing of one hash stays for the next.
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Text, FoldsCaseAndRejectsBrokenUtf8) {
    EXPECT_EQ(FoldCase("FireChief"), "firechief");
    // The literals are split because \x takes in every hex digit that follows: the C of COLE, or
    // the c of cole, would be read as part of the byte before it.
    EXPECT_EQ(FoldCase("\xC3\x89"
                       "COLE"),
              "\xC3\xA9"
              "cole");
    EXPECT_EQ(FoldCase("\xD0\x9F\xD0\x96"), "\xD0\xBF\xD0\xB6");  // Cyrillic ПЖ
    // Broken in five ways, in this order: an overlong form, a surrogate, a character cut short, a
    // five-byte form, and a continuation byte with nothing before it.
    for (const char* bad : {"\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF8\x88\x80\x80\x80", "\x80"})
        EXPECT_FALSE(DecodeUtf8(bad)) << bad;
    // The size counts characters, not bytes: the four bytes here are "a" and a euro sign.
    EXPECT_EQ(DecodeUtf8("a\xE2\x82\xAC")->size(), 2u);
    // A plus sign becomes a space only when the caller asks for it. An escape needs two hex
    // digits, so "%4", "x%" and "%zz" each make the whole text fail, which the empty `out` stands
    // for.
    const struct {
        const char* in;
        bool plus_is_space;
        std::optional<std::string> out;
    } escapes[] = {
        {"a%2Fb+c", true, "a/b c"},  {"a%2fb+c", false, "a/b+c"}, {"plain", true, "plain"},
        {"a+b", false, "a+b"},       {"a+b", true, "a b"},        {"", true, ""},
        {"%4", false, std::nullopt}, {"%zz", true, std::nullopt}, {"x%", false, std::nullopt},
    };
    for (const auto& e : escapes)
        EXPECT_EQ(PercentDecode(e.in, e.plus_is_space), e.out) << e.in << " " << e.plus_is_space;
}

TEST(DisplayNames, AreOneNameWhenTheirNfkcCaseFoldingsAgree) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Hosemaster", "HOSEMASTER", true},
        {"STRASSE", "stra\u00dfe", true},                    // ß folds to ss
        {"\u03a6\u03a9\u03a3", "\u03c6\u03c9\u03c2", true},  // ΦΩΣ, φως (final sigma)
        {"\uff28\uff4f\uff53\uff45", "hose", true},          // full-width letters
        {"\u00c9cole", "e\u0301cole", true},                 // one é, or e and its accent
        {"\u0130stanbul", "istanbul", false},                // İ folds to i and a dot
        {"Hose", "Hase", false},
        {"\u041f\u0416", "\u043f\u0436", true},  // Cyrillic ПЖ, пж
    };
    for (const Case& c : cases)
        EXPECT_EQ(DisplayNameKey(c.a) == DisplayNameKey(c.b), c.same) << c.a << " / " << c.b;
    // Pins the key itself. The comparisons above would also pass with some other folding that
    // treats both names alike.
    EXPECT_EQ(DisplayNameKey("STRASSE"), "strasse");
    EXPECT_EQ(DisplayNameKey("\xC0\xAF"), "\xC0\xAF") << "not UTF-8: kept as it is";
}

TEST(Text, ALogLineStaysOneShortLine) {
    // CR and LF become one "?" each, so a request cannot begin a second log line. `max` counts
    // bytes of the text, and the mark is added after them: 600 nines give 512 and then " [cut]",
    // 518 bytes in all.
    const struct {
        std::string in;
        std::size_t max;
        std::string out;
    } lines[] = {
        {"payout 7 paid", 512, "payout 7 paid"},
        {"GET /a\r\nX-Forged: 1", 512, "GET /a??X-Forged: 1"},
        {std::string(600, '9'), 512, std::string(512, '9') + " [cut]"},
        // Cut at a character's start: the euro sign is not split.
        {"ab\xE2\x82\xAC", 3, "ab [cut]"},
        {"ab\xE2\x82\xAC", 5, "ab\xE2\x82\xAC"},
    };
    for (const auto& l : lines) EXPECT_EQ(LogLine(l.in, l.max), l.out) << l.in.substr(0, 20);
}

// Settings: flags, environment and file.
class ConfigTest : public ::testing::Test {
protected:
    // The environment belongs to the whole process, so a variable left set would reach later
    // tests. This also runs when an ASSERT ends a test early. A test that sets a variable not
    // listed here must unset it itself.
    void TearDown() override {
        for (const char* name :
             {"HOSERUSH_SERVER_DB", "HOSERUSH_SERVER_SESSION_TTL", "HOSERUSH_SERVER_LISTEN",
              "HOSERUSH_SERVER_WALLET_API_KEY", "HOSERUSH_SERVER_TOURNAMENT_PRIZE_MONTHLY"})
            unsetenv(name);
    }
    ParsedCommandLine Parse(std::vector<std::string> args) {
        // The parser expects the program's name first, as in argv.
        args.insert(args.begin(), "hoserush-server");
        return ParseCommandLine(args);
    }
    std::string File(const std::string& name, const std::string& text) {
        auto path = (dir.path() / name).string();
        // The stream is a temporary, closed at the end of this statement, so the text is in the
        // file before its path is handed out.
        std::ofstream(path) << text;
        return path;
    }
    TempDir dir;
};

// In a rule, the second number is the most per day and the third the most calls per day: 10 in
// "ZLR:2:10:0", 1 in "ZLR:5:5:1".
TEST_F(ConfigTest, FlagsFillTheSettings) {
    auto p =
        Parse({"--listen", "127.0.0.1:9000", "--db", "/tmp/x.db", "--session-ttl", "60",
               "--withdraw-daily-allowance", "300", "--wheel-prizes", "5,500,50", "--credit-rule",
               "Level Won=ZLR:2:10:0", "--credit-rule", "Add Zelnar=ZLR:1:100:0",
               "--add-zelnar-rule", "bonus=ZLR:5:5:1", "--dev-clock-offset", "-3600"});
    // An exit code is set only when the program should end instead of serving. Stopping here keeps
    // the checks below from reading settings of a failed parse.
    ASSERT_FALSE(p.exit_code) << p.output;
    const Settings& s = p.settings;
    EXPECT_EQ(s.listen, "127.0.0.1:9000");
    EXPECT_EQ(s.db_path, "/tmp/x.db");
    EXPECT_EQ(s.session_ttl.count(), 60);
    // The value begins with a dash and must still be read as a number, not as another flag.
    EXPECT_EQ(s.clock_offset.count(), -3600);
    EXPECT_EQ(s.economy.withdraw_daily_allowance, 300);
    // The largest prize in "5,500,50" becomes the most one spin may pay, wherever it stands in the
    // list.
    EXPECT_EQ(s.economy.balance_rules.at("SPIN WHEEL").max_per_call, 500);
    EXPECT_EQ(s.economy.balance_rules.at("SPIN WHEEL").max_calls_per_day, 5);
    EXPECT_EQ(s.economy.balance_rules.at("Level Won").max_per_day, 10);
    EXPECT_EQ(s.economy.balance_rules.at("Add Zelnar").max_per_day, 100);
    EXPECT_EQ(s.economy.add_zelnar_rules.at("bonus").max_calls_per_day, 1);
}

TEST_F(ConfigTest, TheStoreIsASqliteFileOrAPostgresqlUrl) {
    auto file = Parse({"--db", "x.db"});
    ASSERT_FALSE(file.exit_code) << file.output;
    EXPECT_EQ(file.settings.db_path, "x.db");
    EXPECT_TRUE(file.settings.db_url.empty());
    setenv("HOSERUSH_SERVER_DB_URL", "postgresql:///hoserush?host=/run/postgresql", 1);
    // The variable alone is enough to name the store. With no arguments and no variable, parsing
    // fails.
    auto url = Parse({});
    // Unset before the ASSERT, which would leave the test on failure; TearDown does not list this
    // variable.
    unsetenv("HOSERUSH_SERVER_DB_URL");
    ASSERT_FALSE(url.exit_code) << url.output;
    EXPECT_EQ(url.settings.db_url, "postgresql:///hoserush?host=/run/postgresql");
    EXPECT_TRUE(url.settings.db_path.empty());
}

TEST_F(ConfigTest, DefaultsAreTheDocumentedEconomy) {
    // A store has to be named, so this is the shortest command line that parses. Everything read
    // below is a default.
    auto p = Parse({"--db", "x.db"});
    ASSERT_FALSE(p.exit_code) << p.output;
    const auto& e = p.settings.economy;
    EXPECT_EQ(p.settings.listen, "127.0.0.1:8080");
    EXPECT_EQ(p.settings.session_ttl.count(), 24 * 3600);
    EXPECT_EQ(e.balance_rules.at("Add Zelnar").max_per_call, 1);
    EXPECT_EQ(e.balance_rules.at("Add Zelnar").max_per_day, 200);
    EXPECT_EQ(e.balance_rules.at("SPIN WHEEL").max_per_call, 100);
    EXPECT_EQ(e.add_point.max_per_call, 10);
    EXPECT_EQ(e.add_point.max_per_day, 50);
    EXPECT_EQ(e.withdraw_daily_allowance, 200);
    EXPECT_EQ(e.tournament_fee, 10);
    EXPECT_EQ(e.tournament_prize.daily, 17000);
    EXPECT_EQ(e.tournament_prize.weekly, 17000);
    EXPECT_EQ(e.tournament_prize.monthly, 17000);
    EXPECT_TRUE(e.add_zelnar_rules.empty());
}

TEST_F(ConfigTest, TheVerifiersRulesAndTheGoneClaimLimit) {
    auto p = Parse({"--db", "x.db", "--verifier-max-leases", "5", "--verifier-max-lapses", "2",
                    "--verifier-rest", "90"});
    ASSERT_FALSE(p.exit_code) << p.output;
    EXPECT_EQ(p.settings.verifier_max_leases, 5);
    EXPECT_EQ(p.settings.verifier_max_lapses, 2);
    EXPECT_EQ(p.settings.verifier_rest.count(), 90);
    // A settings file from before still starts the server; the rule it set is gone.
    auto old = Parse({"--config", File("old.ini", "db = \"x.db\"\nmax-verify-claims = 5\n")});
    // A retired key is let through, while an unknown one is refused, as the misspelt "dbb" further
    // down shows.
    EXPECT_FALSE(old.exit_code) << old.output;
    for (const char* bad : {"--verifier-max-leases", "--verifier-max-lapses", "--verifier-rest"}) {
        auto refused = Parse({"--db", "x.db", bad, "0"});
        // The exit code is tested for being there before it is read.
        EXPECT_TRUE(refused.exit_code && *refused.exit_code != 0) << bad;
    }
}

TEST_F(ConfigTest, BadInputEndsWithAnError) {
    // The first command line names no store. The others do, so that the error must come from what
    // follows it.
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{},
                                               {"--db", "x", "--credit-rule", "nonsense"},
                                               {"--db", "x", "--credit-rule", "A=EUR:1:1:1"},
                                               {"--db", "x", "--session-ttl", "-5"},
                                               {"--db", "x", "--tournament-prize-daily", "-1"},
                                               {"--db", "x", "--db-synchronous", "off"},
                                               {"--db", "x", "--no-such-flag"},
                                               {"--db", "x", "--db-url", "host=/tmp"}}) {
        auto p = Parse(args);
        ASSERT_TRUE(p.exit_code) << "accepted a bad command line";
        EXPECT_NE(*p.exit_code, 0);
        EXPECT_FALSE(p.output.empty());
    }
}

TEST_F(ConfigTest, HelpListsEverySettingWithItsVariable) {
    auto p = Parse({"--help"});
    // Help sets an exit code although nothing failed: the program is to end, with 0 for success.
    // It needs no store to be named.
    ASSERT_TRUE(p.exit_code);
    EXPECT_EQ(*p.exit_code, 0);
    for (const char* option : {"--listen",
                               "--db",
                               "--config",
                               "--session-ttl",
                               "--http-threads",
                               "--max-body-bytes",
                               "--db-readers",
                               "--db-synchronous",
                               "--keep-alive-timeout",
                               "--prize-check-interval",
                               "--log-requests",
                               "--dev-clock-offset",
                               "--withdraw-daily-allowance",
                               "--tournament-fee",
                               "--tournament-prize-daily",
                               "--tournament-prize-weekly",
                               "--tournament-prize-monthly",
                               "--referral-reward",
                               "--referral-badge",
                               "--wheel-prizes",
                               "--add-point-rule",
                               "--credit-rule",
                               "--add-zelnar-rule",
                               "--zbd-base-url",
                               "--zbd-client-id",
                               "--zbd-client-secret",
                               "--oauth-redirect-prefix",
                               "--public-url",
                               "--oauth-code-ttl",
                               "--wallet-base-url",
                               "--wallet-api-key",
                               "--wallet-redirect-prefix",
                               "--wallet-token-ttl",
                               "HOSERUSH_SERVER_LISTEN",
                               "HOSERUSH_SERVER_WALLET_API_KEY"})
        EXPECT_NE(p.output.find(option), std::string::npos) << option;
}

TEST_F(ConfigTest, EachTournamentHasItsPrizeFromAnySource) {
    // The three prizes come from one source each: monthly from the environment, weekly from the
    // file, daily from a flag.
    setenv("HOSERUSH_SERVER_TOURNAMENT_PRIZE_MONTHLY", "0", 1);
    auto p = Parse({"--config",
                    File("prizes.json", R"({"db": "x.db", "tournament_prize_weekly": 5000})"),
                    "--tournament-prize-daily", "300"});
    ASSERT_FALSE(p.exit_code) << p.output;
    const TournamentPrizes& prize = p.settings.economy.tournament_prize;
    EXPECT_EQ(prize.daily, 300);
    EXPECT_EQ(prize.weekly, 5000);
    // Zero is a value like any other: it replaces the default of 17000 and is not taken for
    // "unset".
    EXPECT_EQ(prize.monthly, 0);
}

TEST_F(ConfigTest, CommandLineBeatsEnvironmentBeatsFile) {
    // The port in `listen` tells which source won: 1 is the file, 2 the environment, 3 the command
    // line. Keys may be written with underscores or with hyphens.
    std::string json =
        File("server.json", R"({"db": "from-file.db", "session_ttl": 111, "listen": "127.0.0.1:1",
                                               "credit-rule": ["Level Won=ZLR:1:3:0"], "log-requests": true})");
    setenv("HOSERUSH_SERVER_SESSION_TTL", "222", 1);
    setenv("HOSERUSH_SERVER_LISTEN", "127.0.0.1:2", 1);
    auto p = Parse({"--config", json, "--listen", "127.0.0.1:3"});
    ASSERT_FALSE(p.exit_code) << p.output;
    EXPECT_EQ(p.settings.db_path, "from-file.db");
    EXPECT_EQ(p.settings.session_ttl.count(), 222);
    EXPECT_EQ(p.settings.listen, "127.0.0.1:3");
    EXPECT_TRUE(p.settings.log_requests);
    EXPECT_EQ(p.settings.economy.balance_rules.at("Level Won").max_per_day, 3);

    // The same option names in the other file format, with a comment line, quoted values and a
    // list for an option that may be repeated.
    std::string ini = File("server.ini",
                           "# settings\ndb = \"from-ini.db\"\nwallet-api-key = \"k-123\"\n"
                           "oauth-redirect-prefix = [\"hoserush://\", \"myapp://\"]\n");
    auto q = Parse({"--config", ini});
    ASSERT_FALSE(q.exit_code) << q.output;
    EXPECT_EQ(q.settings.db_path, "from-ini.db");
    EXPECT_EQ(q.settings.wallet_api_key, "k-123");
    EXPECT_EQ(q.settings.dev_oauth_return_addresses,
              (std::vector<std::string>{"hoserush://", "myapp://"}));

    setenv("HOSERUSH_SERVER_DB", "from-env.db", 1);
    EXPECT_EQ(Parse({"--config", ini}).settings.db_path, "from-env.db");
    // The store is named properly, so the misspelt key alone must stop the start.
    auto unknown = Parse({"--config", File("bad.json", R"({"db": "x", "dbb": "typo"})")});
    ASSERT_TRUE(unknown.exit_code);
    EXPECT_NE(*unknown.exit_code, 0);
}

}  // namespace
}  // namespace hrtest
