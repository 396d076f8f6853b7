/*
 * Turns the command line, the environment and an optional settings file into one Settings object,
 * or into an exit code and a text to print. ParseCommandLine binds every option to a field or to a
 * local variable, lets CLI11 fill them, and then converts the locals: seconds to durations, texts
 * to rate limits and credit rules, secret files to secrets. FileConfig reads the settings file for
 * CLI11 and leaves out what the environment sets. Errors in either step are thrown as CLI11 parse
 * errors, so that one catch reports them all. The later steps depend on their order, above all
 * those for the wheel's credit rule.
 */
#include "config.hpp"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "rate_limit.hpp"
#include "text.hpp"

namespace hoserush::server {
namespace {

// Gives the environment variable of an option: "db-url" becomes HOSERUSH_SERVER_DB_URL. Both the
// options and FileConfig build the name here, which keeps the two agreed on what the environment
// has set.
std::string EnvName(const std::string& option) {
    std::string out = "HOSERUSH_SERVER_";
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (char c : option)
        out += c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Reads JSON (an object of settings) or INI; drops keys whose environment variable is set, so
// the environment wins over the file.
class FileConfig : public CLI::ConfigBase {
public:
    // CLI11 calls this during the parse with the opened file. It fills an option from the
    // environment only while the option has no value yet, so a key passed on from here would beat
    // its variable; that is why such keys are dropped at the end.
    std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
        // The whole file is read first, because its first character that is not white space
        // decides the format and the INI reader then needs the text from its start.
        std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        std::vector<CLI::ConfigItem> items;
        auto first = text.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && text[first] == '{') {
            nlohmann::json json;
            try {
                // The parser's own exception is turned into a ConfigError, a CLI11 parse error, so
                // that a broken file ends in the ordinary error report of ParseCommandLine.
                json = nlohmann::json::parse(text);
            } catch (const nlohmann::json::parse_error& e) {
                throw CLI::ConfigError(std::string("the JSON configuration is not valid: ") +
                                       e.what());
            }
            for (auto& [key, value] : json.items()) {
                CLI::ConfigItem item;
                item.name = key;
                // CLI11 takes its inputs as text, so numbers and booleans are written back as
                // such: 8080 becomes "8080" and true becomes "true". Null, an object, or a list
                // inside a list is refused with the key's name.
                auto add = [&](const nlohmann::json& v) {
                    if (v.is_string())
                        item.inputs.push_back(v.get<std::string>());
                    else if (v.is_boolean() || v.is_number())
                        item.inputs.push_back(v.dump());
                    else
                        throw CLI::ConfigError("setting \"" + key +
                                               "\" must be a string, number, "
                                               "boolean or a list of them");
                };
                // Each element of a list becomes an input of its own, as if the option had been
                // repeated on the command line.
                if (value.is_array()) {
                    for (const auto& v : value) add(v);
                } else {
                    add(value);
                }
                items.push_back(std::move(item));
            }
        } else {
            // The stream was read to its end above, so the INI reader gets a fresh one over the
            // same text.
            std::istringstream again(text);
            items = CLI::ConfigBase::from_config(again);
        }
        // Both formats pass through here, so the rules on names, sections and the environment hold
        // for JSON and INI alike.
        std::vector<CLI::ConfigItem> kept;
        for (auto& item : items) {
            // Lets a file write session_ttl for session-ttl. It has to come before the lookup of
            // the environment and before CLI11 compares the name with the options.
            for (char& c : item.name)
                if (c == '_') c = '-';
            // Without this check an INI key below a section header would reach CLI11 as a setting
            // of a subcommand, and this program has none.
            if (!item.parents.empty()) {
                throw CLI::ConfigError("settings have no sections; found [" + item.parents.front() +
                                       "]");
            }
            const char* env = std::getenv(EnvName(item.name).c_str());
            // A variable that is set but empty counts as not set, so the file's value stays.
            if (env && *env) continue;
            kept.push_back(std::move(item));
        }
        return kept;
    }
};

// Reads LABEL=RULE texts into a map by label. A label given twice keeps its last rule, and one
// text that does not parse fails the whole start, with `option` naming the setting in the message.
std::map<std::string, CreditRule> ParseRules(const std::vector<std::string>& texts,
                                             const char* option) {
    std::map<std::string, CreditRule> out;
    for (const auto& text : texts) {
        // Splits at the last "=", since a rule holds none and a label may: "Add
        // Zelnar=ZLR:1:200:0" gives the label "Add Zelnar" and the rule "ZLR:1:200:0".
        auto eq = text.rfind('=');
        std::optional<CreditRule> rule;
        // An "=" at position 0 would mean an empty label, so the rule is left unset and the text
        // refused below.
        if (eq != std::string::npos && eq > 0) rule = ParseCreditRule(text.substr(eq + 1));
        if (!rule)
            throw CLI::ValidationError(
                option, "expected LABEL=CUR:PER_CALL:PER_DAY:CALLS_PER_DAY, got \"" + text + "\"");
        out[text.substr(0, eq)] = *rule;
    }
    return out;
}

// A secret named by a file (a mounted secret, a file only the service's user reads): its first
// line, without the line break.
std::string ReadSecretFile(const std::string& path, const char* option) {
    std::ifstream in(path);
    std::string secret;
    // A file without a single byte fails in getline and is reported as one that cannot be read;
    // the message about an empty file is for a blank first line.
    if (!in || !std::getline(in, secret))
        throw CLI::ValidationError(option, "cannot read the file \"" + path + "\"");
    // getline takes off the "\n" only, so a file with Windows line ends would leave a "\r" at the
    // end of the secret.
    if (!secret.empty() && secret.back() == '\r') secret.pop_back();
    if (secret.empty()) throw CLI::ValidationError(option, "the file \"" + path + "\" is empty");
    return secret;
}

}  // namespace

// Reads CUR:PER_CALL:PER_DAY:CALLS_PER_DAY. "ZLR:1:200:0" allows 1 per call and 200 per day, with
// no cap on the number of calls. Gives nullopt for any other currency than BTC and ZLR, and leaves
// the error text to the caller, who knows the option.
std::optional<CreditRule> ParseCreditRule(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
    if (parts.size() != 4 || (parts[0] != "BTC" && parts[0] != "ZLR")) return std::nullopt;
    CreditRule rule{parts[0]};
    // The order of these pointers is the order of the numbers in the text; parts[0] is the
    // currency, hence the i + 1 below.
    std::int64_t* fields[] = {&rule.max_per_call, &rule.max_per_day, &rule.max_calls_per_day};
    // Zero passes, as it stands for no cap; a negative number is refused.
    for (int i = 0; i < 3; ++i)
        if (!ParseInt64(parts[i + 1], *fields[i]) || *fields[i] < 0) return std::nullopt;
    return rule;
}

// Reads COUNT/UNIT[:BURST], with nullopt for a text that is not of that form. "20/min:40" is 20
// per minute with a burst of 40; "20/min" has a burst of 20.
std::optional<RateLimit> ParseRateLimit(const std::string& text) {
    // These two texts are the way to switch a limit off. A zero count with a unit, such as
    // "0/min", is refused at the end.
    if (text == "off" || text == "0") return RateLimit{};
    auto slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    auto colon = text.find(':', slash);
    // In "20/min:40" the slash is at 2 and the colon at 6, so the unit is the 6 - 2 - 1 = 3
    // characters from position 3. Without a colon the count is npos, which takes the rest of the
    // text.
    std::string unit =
        text.substr(slash + 1, colon == std::string::npos ? colon : colon - slash - 1);
    RateLimit limit;
    if (!ParseInt64(text.substr(0, slash), limit.count)) return std::nullopt;
    if (unit == "s")
        limit.per = std::chrono::seconds(1);
    else if (unit == "min")
        limit.per = std::chrono::minutes(1);
    else if (unit == "h")
        limit.per = std::chrono::hours(1);
    else
        return std::nullopt;
    // Set before the optional part is read, so that a limit without a burst allows its full count
    // at once.
    limit.burst = limit.count;
    if (colon != std::string::npos && !ParseInt64(text.substr(colon + 1), limit.burst))
        return std::nullopt;
    // CheckRateLimit has the last word on the numbers; any objection from it makes the text
    // invalid here.
    if (limit.count == 0 || CheckRateLimit(limit)) return std::nullopt;
    return limit;
}

// The reverse of ParseRateLimit, used to turn the default limits into option texts. What it writes
// must parse again: 20 per minute with a burst of 20 becomes "20/min:20".
std::string FormatRateLimit(const RateLimit& limit) {
    if (limit.count == 0) return "off";
    // Any period other than an hour or a minute is written as "s", so a default limit must be per
    // second, minute or hour to come back unchanged.
    const char* unit = limit.per == std::chrono::hours(1)     ? "h"
                       : limit.per == std::chrono::minutes(1) ? "min"
                                                              : "s";
    return std::to_string(limit.count) + "/" + unit + ":" + std::to_string(limit.burst);
}

// args[0] must be the program's name, as in main, because CLI11 does not read it as an option. The
// exit code and output are written only when the parse stops, which a request for help does too;
// the settings may then be half filled and are not to be used.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
    ParsedCommandLine out;
    Settings& s = out.settings;
    // Set before the options are declared, so that the help shows it as the default.
    s.listen = "127.0.0.1:8080";
    EconomySettings& e = s.economy;

    CLI::App app(
        "Hoserush backend service: accounts, balances, leaderboards, server functions "
        "and the development stand-ins for the outside services.\n"
        "Every setting can also come from --config FILE (JSON object or INI, keys as "
        "the long option names) and from its environment variable; the command line "
        "wins over the environment, the environment over the file.",
        "hoserush-server");
    // Must be in place before the parse, which hands the file named by --config to this reader.
    app.config_formatter(std::make_shared<FileConfig>());
    app.set_config("--config", "", "Read settings from this JSON or INI file")
        ->envname("HOSERUSH_SERVER_CONFIG");
    // A misspelt key in the settings file stops the start instead of being passed over in silence.
    app.allow_config_extras(CLI::config_extras_mode::error);
    app.get_formatter()->column_width(42);

    // Durations are bound as plain numbers of seconds and start from the defaults in Settings, so
    // an option left out changes nothing. A new one needs three places: a local here, its option
    // below, and the conversion after the parse. Without the last, the value given would be
    // accepted and have no effect.
    std::int64_t session_ttl = s.session_ttl.count(), clock_offset = 0,
                 prize_interval = s.prize_check_interval.count(),
                 drain_grace = s.drain_grace.count(), code_ttl = s.oauth_code_ttl.count(),
                 keep_alive = s.keep_alive.count(), wallet_ttl = s.wallet_token_ttl.count(),
                 provider_timeout = s.provider_timeout.count(),
                 payout_lease = s.payout_lease.count(),
                 run_upload_window = s.run_upload_window.count(),
                 verify_lease = s.verify_lease.count(), verify_grace = s.verify_grace.count(),
                 verifier_rest = s.verifier_rest.count(), gone_max_verify_claims = 0,
                 recovery_window = s.recovery_window.count(),
                 head_timeout = s.request_head_timeout.count(),
                 body_timeout = s.request_body_timeout.count();
    // Both start empty, so without these options no label's default rule is touched.
    std::vector<std::string> credit_rules, zelnar_rules;
    LimitSettings& l = s.limits;
    // Limits are bound as text and parsed after CLI11 is done. Their defaults make the round trip
    // through FormatRateLimit and ParseRateLimit as well.
    std::string login_limit = FormatRateLimit(l.logins_per_address),
                account_limit = FormatRateLimit(l.accounts_per_address),
                call_limit = FormatRateLimit(l.calls_per_player),
                directory_limit = FormatRateLimit(l.directory_writes_per_address),
                recipe_limit = FormatRateLimit(l.recipe_reads_per_player),
                operator_limit = FormatRateLimit(l.operator_calls_per_address),
                operator_failure_limit = FormatRateLimit(l.operator_failures_per_address);
    // By default 10 per call and 50 per day, with no cap on the calls.
    std::string add_point_rule = "BTC:10:50:0";
    std::string zbd_secret_file, wallet_key_file, payout_key_file;
    // Declares an option together with its environment variable. The target is held by reference
    // until the parse, so it must outlive it, and its default is captured at this moment, so it
    // must have its value already. The option is returned for callers to add checks.
    auto opt = [&](const std::string& name, auto& target, const std::string& help) {
        return app.add_option("--" + name, target, help)
            ->envname(EnvName(name))
            ->capture_default_str();
    };
    opt("listen", s.listen, "host:port to serve on; port 0 picks a free port");
    opt("public-url", s.public_url,
        "the address players reach this server at, when it is not the listen address (behind a "
        "proxy); the development login returns to its page");
    opt("web-root", s.web_root,
        "the browser build's folder (build/web/), served at / beside the API; empty: no files");
    // Kept in a variable so that db-url can exclude it: naming both is an error of the parse.
    auto* db = opt("db", s.db_path, "SQLite database file (created when missing)");
    opt("db-url", s.db_url,
        "PostgreSQL connection string (libpq URI or key=value); the store is then PostgreSQL "
        "(give the password through PGPASSWORD or a password file, not here)")
        ->excludes(db);
    opt("session-ttl", session_ttl, "seconds a session ticket stays valid")
        ->check(CLI::PositiveNumber);
    opt("http-threads", s.http_threads,
        "most HTTP serving threads (never more than the cores the server may use)")
        ->check(CLI::PositiveNumber);
    opt("write-workers", s.write_workers,
        "threads on which requests that write wait for their commit")
        ->check(CLI::PositiveNumber);
    opt("outside-workers", s.outside_workers,
        "threads on which calls to outside services (identity, wallet) wait")
        ->check(CLI::PositiveNumber);
    // From 1 KiB to 16 MiB. BodyLimit applies this to requests in general, and to a run's upload
    // when it is larger than what the recipe's limit gives.
    opt("max-body-bytes", s.max_body_bytes, "largest accepted request body")
        ->check(CLI::Range(1024, 16 << 20));
    opt("keep-alive-timeout", keep_alive, "seconds an idle keep-alive connection stays open")
        ->check(CLI::PositiveNumber);
    opt("request-head-timeout", head_timeout,
        "seconds from a request head's first byte to its end, however it trickles in")
        ->check(CLI::PositiveNumber);
    opt("request-body-timeout", body_timeout,
        "seconds from the end of a request head to the end of its body")
        ->check(CLI::PositiveNumber);
    opt("max-connections", s.max_connections,
        "open connections in all; at the cap a new one closes the oldest idle one")
        ->check(CLI::PositiveNumber);
    opt("max-connections-per-address", s.max_connections_per_address,
        "open connections from one address; more are refused with 429")
        ->check(CLI::PositiveNumber);
    opt("db-readers", s.db_readers, "reader connections to the database")
        ->check(CLI::PositiveNumber);
    opt("db-synchronous", s.db_synchronous,
        "normal: survives a killed process; full: also a power cut, slower")
        ->check(CLI::IsMember({"normal", "full"}));
    opt("prize-check-interval", prize_interval, "seconds between checks for ended tournaments")
        ->check(CLI::PositiveNumber);
    // Zero is allowed here, unlike for most durations, and means no waiting at all.
    opt("drain-grace", drain_grace,
        "most seconds of draining after SIGTERM (no new connections, what was taken in "
        "answered, /ready at 503); stops sooner once nothing is left")
        ->check(CLI::NonNegativeNumber);
    // Flags are declared on the app directly, without the helper above, so each has to name its
    // environment variable itself.
    app.add_flag("--log-requests", s.log_requests, "log one line per request (path only)")
        ->envname(EnvName("log-requests"));
    // Has no range check, so a negative number can move the clock back.
    opt("dev-clock-offset", clock_offset,
        "development: seconds added to the server's clock (moves days, weeks and months)");

    opt("withdraw-daily-allowance", e.withdraw_daily_allowance,
        "sats a player may withdraw per UTC day")
        ->check(CLI::NonNegativeNumber);
    opt("wallet-withdraw-daily-allowance", e.wallet_withdraw_daily_allowance,
        "the most a UTC day's withdrawn sats may reach through the wallet; empty: the same as "
        "withdraw-daily-allowance")
        ->check(CLI::NonNegativeNumber);
    opt("tournament-fee", e.tournament_fee,
        "ZLR taken to enrol for a week (its daily, weekly and monthly tournaments)")
        ->check(CLI::NonNegativeNumber);
    opt("tournament-prize-daily", e.tournament_prize.daily,
        "sats for the top enrolled player of each UTC day; 0: none")
        ->check(CLI::NonNegativeNumber);
    opt("tournament-prize-weekly", e.tournament_prize.weekly,
        "sats for the top enrolled player of each week; 0: none")
        ->check(CLI::NonNegativeNumber);
    opt("tournament-prize-monthly", e.tournament_prize.monthly,
        "sats for the top enrolled player of each month; 0: none")
        ->check(CLI::NonNegativeNumber);
    opt("referral-reward", e.referral_reward, "sats for a player who redeems a referral code")
        ->check(CLI::NonNegativeNumber);
    opt("referral-badge", e.referral_badge, "item id of the referral badge");
    // The delimiter lets one text such as "1,5,20" give three prizes, which is how a single
    // environment variable can hold the list. Prizes given replace the default ones.
    opt("wheel-prizes", e.wheel_prizes,
        "the wheel's prizes in sats; \"SPIN WHEEL\" credits at most the largest")
        ->delimiter(',');
    opt("add-point-rule", add_point_rule,
        "what \"addPoint\" may credit: CUR:PER_CALL:PER_DAY:CALLS_PER_DAY");
    opt("credit-rule", credit_rules,
        "LABEL=CUR:PER_CALL:PER_DAY:CALLS_PER_DAY for \"UpdateBalance\" (repeat; 0 = no cap); "
        "replaces the default of that label (\"Add Zelnar=ZLR:1:200:0\", \"SPIN WHEEL\" = "
        "BTC, the largest wheel prize, 5 a day)");
    opt("add-zelnar-rule", zelnar_rules,
        "TYPE=CUR:PER_CALL:PER_DAY:CALLS_PER_DAY for \"addZelnar\" (repeat; none by default)");

    opt("login-limit", login_limit,
        "logins per address: COUNT/UNIT[:BURST], UNIT s, min or h; off for none");
    opt("account-limit", account_limit, "accounts created per address (same form)");
    opt("call-limit", call_limit, "calls per player, every call with a session ticket");
    opt("directory-write-limit", directory_limit, "realtime directory writes per address");
    // WatchRecipe takes from this limit before it looks the run up, so a request for a run that
    // cannot be watched counts too.
    opt("recipe-limit", recipe_limit, "recipes of verified runs read per player, to watch them");
    opt("operator-limit", operator_limit,
        "calls with the operator's key per address (verifiers, /metrics)");
    opt("operator-failure-limit", operator_failure_limit,
        "calls with a wrong operator key per address; never counts the right key");
    // From 64 bytes to 1 MiB.
    opt("directory-max-bytes", l.directory_max_bytes, "largest realtime directory record")
        ->check(CLI::Range(64, 1 << 20));
    app.add_flag("--dev-open-directory", l.dev_open_directory,
                 "development: anyone may read and write any directory record, without a ticket")
        ->envname(EnvName("dev-open-directory"));

    opt("zbd-base-url", s.zbd_base_url,
        "ZEBEDEE API base (ends in /); empty uses this server's development login at /dev/zbd/");
    opt("zbd-client-id", s.zbd_client_id, "OAuth client id of the game");
    opt("zbd-client-secret", s.zbd_client_secret,
        "OAuth client secret (prefer the environment); empty with the development login: random "
        "per start");
    opt("zbd-client-secret-file", zbd_secret_file,
        "file whose first line is the OAuth client secret (in place of zbd-client-secret)");
    opt("oauth-redirect-prefix", s.dev_oauth_return_addresses,
        "development login: a return address accepted, scheme://host[:port][/path] (repeat); on "
        "a loopback host any port, below the path");
    opt("oauth-code-ttl", code_ttl, "development login: seconds an authorization code lives")
        ->check(CLI::PositiveNumber);
    opt("wallet-base-url", s.wallet_base_url,
        "wallet service base (ends in /); empty uses this server's development wallet at "
        "/dev/wallet/");
    opt("wallet-api-key", s.wallet_api_key,
        "the game's key at the wallet service (prefer the environment); empty with the development "
        "wallet: random per start");
    opt("wallet-api-key-file", wallet_key_file,
        "file whose first line is the wallet service key (in place of wallet-api-key)");
    opt("wallet-app-id", s.wallet_app_id,
        "development wallet: the game's public name its login page takes besides the key (what "
        "the browser build sends); empty: the key alone");
    opt("wallet-redirect-prefix", s.dev_wallet_return_addresses,
        "development wallet: an app return address accepted, as oauth-redirect-prefix (repeat)");
    opt("wallet-token-ttl", wallet_ttl, "development wallet: seconds a wallet token lives")
        ->check(CLI::PositiveNumber);

    opt("admin-key-sha256", s.admin_key_sha256,
        "hex SHA-256 of the operator's key, which opens /metrics, /v1/admin/tournaments, "
        "/v1/admin/runs and the verifiers' /v1/verifier/*; empty: all of them off (404)");
    opt("payout-base-url", s.payout_base_url,
        "ZEBEDEE API base for payouts to gamer tags (https://api.zebedee.io/); empty pays in the "
        "sandbox (payouts are only recorded)");
    opt("payout-api-key", s.payout_api_key,
        "the project's ZEBEDEE API key (prefer the environment or a file); required with a base "
        "URL");
    opt("payout-api-key-file", payout_key_file,
        "file whose first line is the ZEBEDEE API key (in place of payout-api-key)");
    opt("provider-timeout", provider_timeout,
        "seconds before a call to an outside service gives up (its answer is then unknown)")
        ->check(CLI::PositiveNumber);
    opt("payout-workers", s.payout_workers, "payouts and wallet deposits sent at once")
        ->check(CLI::PositiveNumber);
    opt("payout-lease", payout_lease,
        "seconds a claimed payout stays with its worker before another may take it up")
        ->check(CLI::PositiveNumber);
    opt("max-players-per-payout-account", s.max_players_per_payout_account,
        "players that may link the same ZEBEDEE account")
        ->check(CLI::PositiveNumber);
    opt("recovery-window", recovery_window,
        "seconds after its ZEBEDEE login a device may take over the older player of the account")
        ->check(CLI::PositiveNumber);

    // The flag says the opposite of the setting behind it. It starts as the inverse of the default
    // and is inverted back after the parse, so leaving it out keeps the default.
    bool pay_reported = !s.prizes_need_verified_runs;
    app.add_flag("--pay-reported-scores", pay_reported,
                 "tournament prizes go to the top reported score, verified or not")
        ->envname(EnvName("pay-reported-scores"));
    opt("run-build", s.run_builds,
        "a build whose tournament runs verifiers re-play here (repeat); none: any build");
    // BodyLimit adds 1024 bytes to this for the rest of an upload's body, so the largest value,
    // 16777216, lets an upload carry 16778240.
    opt("max-recipe-bytes", s.max_recipe_bytes, "largest recipe of a tournament run")
        ->check(CLI::Range(1024, 16 << 20));
    opt("run-upload-window", run_upload_window,
        "seconds from a tournament run's start within which it may be uploaded")
        ->check(CLI::PositiveNumber);
    opt("verify-lease", verify_lease,
        "seconds a claimed run stays with its verifier before another may take it up")
        ->check(CLI::PositiveNumber);
    // With zero an ended tournament does not wait for verdicts.
    opt("verify-grace", verify_grace,
        "seconds an ended tournament waits at most for the verdicts of its runs before paying")
        ->check(CLI::NonNegativeNumber);
    opt("verifier-max-leases", s.verifier_max_leases,
        "tournament runs leased to one verifier (by its name) at a time")
        ->check(CLI::PositiveNumber);
    opt("verifier-max-lapses", s.verifier_max_lapses,
        "leases in a row that run out without a verdict before a verifier gets no runs for "
        "verifier-rest")
        ->check(CLI::PositiveNumber);
    opt("verifier-rest", verifier_rest,
        "seconds a verifier whose leases keep running out gets no runs, after the last lapse")
        ->check(CLI::PositiveNumber);
    // Gone: a run is refused only by a verdict. Still taken, so that older settings files start.
    app.add_option("--max-verify-claims", gone_max_verify_claims,
                   "gone (a run is refused only by a verdict); accepted and ignored")
        ->envname(EnvName("max-verify-claims"));

    // The pointers below refer into these strings, so the vector must not change until the parse
    // is over.
    std::vector<std::string> argv_strings = args;
    std::vector<const char*> argv;
    for (const auto& a : argv_strings) argv.push_back(a.c_str());
    // The checks after the parse stand in the same block on purpose: what they throw is reported
    // just like CLI11's own errors.
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
        // True when both are empty or both are set, so exactly one store must be named.
        if (s.db_path.empty() == s.db_url.empty()) throw CLI::RequiredError("--db or --db-url");
        // From here on the bound locals hold their final values, whichever source they came from,
        // and can be written to the settings.
        s.session_ttl = std::chrono::seconds(session_ttl);
        s.clock_offset = std::chrono::seconds(clock_offset);
        s.prize_check_interval = std::chrono::seconds(prize_interval);
        s.drain_grace = std::chrono::seconds(drain_grace);
        s.oauth_code_ttl = std::chrono::seconds(code_ttl);
        s.keep_alive = std::chrono::seconds(keep_alive);
        s.request_head_timeout = std::chrono::seconds(head_timeout);
        s.request_body_timeout = std::chrono::seconds(body_timeout);
        s.wallet_token_ttl = std::chrono::seconds(wallet_ttl);
        s.provider_timeout = std::chrono::seconds(provider_timeout);
        s.payout_lease = std::chrono::seconds(payout_lease);
        s.recovery_window = std::chrono::seconds(recovery_window);
        s.prizes_need_verified_runs = !pay_reported;
        s.run_upload_window = std::chrono::seconds(run_upload_window);
        s.verify_lease = std::chrono::seconds(verify_lease);
        s.verify_grace = std::chrono::seconds(verify_grace);
        s.verifier_rest = std::chrono::seconds(verifier_rest);
        // Each row holds the option's name for messages, the path given, and the secret it fills.
        const std::pair<const char*, std::pair<const std::string*, std::string*>> secret_files[] = {
            {"--zbd-client-secret-file", {&zbd_secret_file, &s.zbd_client_secret}},
            {"--wallet-api-key-file", {&wallet_key_file, &s.wallet_api_key}},
            {"--payout-api-key-file", {&payout_key_file, &s.payout_api_key}}};
        for (const auto& [option, target] : secret_files) {
            if (target.first->empty()) continue;
            // The value may have come from the command line, the environment or the settings file.
            // Refusing both forms avoids a silent choice between two secrets that may differ.
            if (!target.second->empty())
                throw CLI::ValidationError(option,
                                           "the secret is given twice, by value and by file");
            *target.second = ReadSecretFile(*target.first, option);
        }
        // A new limit needs a row here besides its option; without one its text would never be
        // parsed and the default would stay in force.
        const std::pair<const char*, std::pair<const std::string*, RateLimit*>> limits[] = {
            {"--login-limit", {&login_limit, &l.logins_per_address}},
            {"--account-limit", {&account_limit, &l.accounts_per_address}},
            {"--call-limit", {&call_limit, &l.calls_per_player}},
            {"--directory-write-limit", {&directory_limit, &l.directory_writes_per_address}},
            {"--recipe-limit", {&recipe_limit, &l.recipe_reads_per_player}},
            {"--operator-limit", {&operator_limit, &l.operator_calls_per_address}},
            {"--operator-failure-limit",
             {&operator_failure_limit, &l.operator_failures_per_address}}};
        // Runs for limits nobody set as well, which parse back to their defaults.
        for (const auto& [option, target] : limits) {
            auto limit = ParseRateLimit(*target.first);
            if (!limit)
                throw CLI::ValidationError(option,
                                           "expected COUNT/UNIT[:BURST] (UNIT s, min or "
                                           "h) or off, got \"" +
                                               *target.first + "\"");
            *target.second = *limit;
        }
        // The built-in text goes through the same parser as one given by the operator.
        auto point = ParseCreditRule(add_point_rule);
        if (!point)
            throw CLI::ValidationError("--add-point-rule",
                                       "expected CUR:PER_CALL:PER_DAY:CALLS_PER_DAY");
        e.add_point = *point;
        // Has to come before the next step: the largest element of an empty list does not exist,
        // and reading it would be undefined.
        if (e.wheel_prizes.empty())
            throw CLI::ValidationError("--wheel-prizes", "the wheel needs at least one prize");
        // Ties the cap of one spin to the prizes in force: with prizes of 1, 5 and 20 it is 20.
        // Must run before the credit rules are applied, so that a rule given for "SPIN WHEEL" wins
        // over it.
        e.balance_rules["SPIN WHEEL"].max_per_call =
            *std::max_element(e.wheel_prizes.begin(), e.wheel_prizes.end());
        // A given rule replaces the label's whole rule, all three caps included; labels not named
        // keep their defaults.
        for (auto& [label, rule] : ParseRules(credit_rules, "--credit-rule"))
            e.balance_rules[label] = rule;
        e.add_zelnar_rules = ParseRules(zelnar_rules, "--add-zelnar-rule");
    } catch (const CLI::ParseError& error) {
        // CLI11 writes help to the first stream with exit code 0, and errors to the second with
        // another code. Both are collected as text, so this function prints nothing and does not
        // end the process itself.
        std::ostringstream text, err;
        int code = app.exit(error, text, err);
        out.exit_code = code;
        out.output = text.str() + err.str();
    }
    return out;
}

}  // namespace hoserush::server
