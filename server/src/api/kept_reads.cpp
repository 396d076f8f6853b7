#include "api/kept_reads.hpp"

#include <charconv>
#include <optional>
#include <string_view>

#include "api/api.hpp"
#include "crypto.hpp"
#include "economy/tournaments.hpp"
#include "text.hpp"

namespace hoserush::server {
namespace {

constexpr std::string_view kBalanceTarget = "/v1/functions/GetBalance";
// The usual body is 45 bytes; a longer one is not the usual shape.
constexpr std::size_t kMaxBodyBytes = 256;
constexpr std::string_view kBearer = "Bearer ";

std::string_view HeaderOf(const HttpRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers)
        if (EqualsIgnoreCase(key, name)) return value;
    return {};
}

// Steps through a body in one expected shape; any surprise ends the match.
class BodyCursor {
public:
    explicit BodyCursor(std::string_view text) : text_(text) {}

    bool Take(char c) {
        Space();
        if (at_ >= text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    bool Word(std::string_view word) {
        Space();
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }
    // A string with no escape and no control character in it.
    std::optional<std::string_view> Text() {
        if (!Take('"')) return std::nullopt;
        std::size_t end = at_;
        while (end < text_.size() && text_[end] != '"' && text_[end] != '\\' &&
               static_cast<unsigned char>(text_[end]) >= 0x20)
            ++end;
        if (end >= text_.size() || text_[end] != '"') return std::nullopt;
        const std::string_view text = text_.substr(at_, end - at_);
        at_ = end + 1;
        return text;
    }
    bool AtEnd() {
        Space();
        return at_ == text_.size();
    }

private:
    void Space() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' ||
                                      text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    std::string_view text_;
    std::size_t at_ = 0;
};

// The symbol of a GetBalance body in the shape the game sends, {"args": {"symbol": "BTC"}} with
// "record_event" false or null beside "args" or left out; empty for any other text, which Route
// reads whole (and refuses in its own words where it must).
std::string_view BalanceSymbol(std::string_view body) {
    BodyCursor at(body);
    if (!at.Take('{')) return {};
    bool args = false, record = false;
    std::string_view symbol;
    do {
        const std::optional<std::string_view> key = at.Text();
        if (!key || !at.Take(':')) return {};
        if (*key == "args" && !args) {
            args = true;
            if (!at.Take('{')) return {};
            const std::optional<std::string_view> name = at.Text();
            if (!name || *name != "symbol" || !at.Take(':')) return {};
            const std::optional<std::string_view> value = at.Text();
            if (!value || !at.Take('}')) return {};
            symbol = *value;
        } else if (*key == "record_event" && !record) {
            record = true;
            if (!at.Word("false") && !at.Word("null")) return {};
        } else {
            return {};
        }
    } while (at.Take(','));
    if (!at.Take('}') || !at.AtEnd() || !args) return {};
    return symbol;
}

// The balance the call answers, when its ticket and the balance are kept and current; as
// Route's GetBalance would read them (the call limit is not counted here).
std::optional<std::int64_t> KeptBalance(Core& core, const HttpRequest& request,
                                        std::string_view currency, std::string& player) {
    const std::string_view auth = HeaderOf(request, "Authorization");
    if (auth.size() <= kBearer.size() || !EqualsIgnoreCase(auth.substr(0, kBearer.size()), kBearer))
        return std::nullopt;
    // As Route does before any call: a tournament that ended is paid before a call reads.
    SettleTournaments(core);
    const HexDigest hash = Sha256HexDigest(auth.substr(kBearer.size()));
    if (!core.sessions.Find(std::string_view(hash.data(), hash.size()), ToMillis(core.Now()),
                            player))
        return std::nullopt;
    const std::optional<CommitStamp> stamp = core.store->Stamp();
    if (!stamp) return std::nullopt;
    return core.balances.Find(player, currency, *stamp);
}

}  // namespace

bool AnswerKeptRead(Core& core, const HttpRequest& request, HttpResponse& into) {
    if (request.method != "POST" || request.target != kBalanceTarget ||
        request.body.size() > kMaxBodyBytes)
        return false;
    const std::string_view symbol = BalanceSymbol(request.body);
    if (symbol != kSats && symbol != kTokens) return false;
    // Route checks a key's form, even on a read.
    if (!HeaderOf(request, "Idempotency-Key").empty()) return false;
    thread_local std::string player;
    std::optional<std::int64_t> balance;
    try {
        balance = KeptBalance(core, request, symbol, player);
    } catch (const std::exception&) {
        return false;  // Route meets the same failure and answers it
    }
    if (!balance) return false;
    const Admission admitted =
        core.limiters.calls.Take(player, core.settings.limits.calls_per_player, core.Now());
    if (!admitted.served) {
        into = RateLimitedResponse(admitted.retry_after, "Too many calls for this player");
        return true;
    }
    // The body Route writes for this answer, byte for byte.
    into.status = 200;
    constexpr std::string_view kType = "Content-Type", kJson = "application/json; charset=utf-8";
    if (into.headers.size() != 1 || into.headers[0].first != kType ||
        into.headers[0].second != kJson)
        into.headers.assign(1, {std::string(kType), std::string(kJson)});
    char digits[24];
    const auto written = std::to_chars(digits, digits + sizeof digits, *balance);
    into.body.assign(R"({"result":{"type":"GetBalance","success":true,"data":)");
    into.body.append(digits, written.ptr);
    into.body.append(R"(},"logs":[]})");
    return true;
}

}  // namespace hoserush::server
