// The table of named server functions: each one's arguments, what it does (reads, changes or
// asks an outside service) and how the game reads its answer; the call checks the arguments, runs
// the function in its transaction and keeps its answer under the Idempotency-Key.
#include "api/functions.hpp"

#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "crypto.hpp"
#include "economy/balances.hpp"
#include "economy/function_call.hpp"
#include "economy/linking.hpp"
#include "economy/social.hpp"
#include "economy/tournaments.hpp"
#include "economy/withdrawals.hpp"

namespace hoserush::server {
namespace {

using namespace fn;

enum class ArgType { Int32, Int64, Text, Bool };

struct Param {
    const char* name;
    ArgType type;
    bool required;
};

using Handler = Json (*)(Context&, const Args&);
// Runs before the function's transaction: the place for calls to outside services. An answer
// ends the call there.
using Preparation = std::optional<Json> (*)(Context&, const Args&);

using Kind = FunctionKind;

// What the game reads of a function's answer. A function it reads as a record tells a refusal
// in the record (`success` false, the reason in `data`); one whose answer it reads only as
// success or failure is refused with an error answer, so that the refusal reaches the game's
// failure handler.
enum class Reads { Record, Outcome };

struct FunctionEntry {
    Handler handler;
    std::vector<Param> args;
    Kind kind = Kind::Read;
    Reads reads = Reads::Record;
    Preparation prepare = nullptr;
};

const std::unordered_map<std::string, FunctionEntry>& Functions() {
    using T = ArgType;
    using R = Reads;
    static const std::unordered_map<std::string, FunctionEntry> table = {
        {"createUser", {CreateUser, {}, Kind::Change}},
        {"GetBalance", {GetBalance, {{"symbol", T::Text, true}}}},
        {"getZelnar", {GetZelnar, {}}},
        {"UpdateBalance",
         {UpdateBalance,
          {{"amount", T::Int32, true}, {"type", T::Text, true}, {"symbol", T::Text, true}},
          Kind::Change,
          R::Outcome}},
        {"addPoint", {AddPoint, {{"amount", T::Int32, true}}, Kind::Change, R::Outcome}},
        {"subtractPoint", {SubtractPoint, {{"amount", T::Int32, true}}, Kind::Change, R::Outcome}},
        {"getPoints", {GetPoints, {}}},
        {"withdraw", {Withdraw, {{"amount", T::Int32, true}}, Kind::Change}},
        {"getsatRedeemed", {GetSatRedeemed, {}}},
        {"hasDayPassed", {HasDayPassed, {}}},
        {"setsatRedeemed", {SetSatRedeemed, {}, Kind::Change, R::Outcome}},
        {"UpdateHighScore",
         {UpdateHighScore, {{"amount", T::Int32, true}}, Kind::Change, R::Outcome}},
        {"isEnrolledInTournament", {IsEnrolledInTournament, {}}},
        {"enrollTournament", {EnrollTournament, {}, Kind::Change, R::Outcome}},
        {"addZelnar",
         {AddZelnar,
          {{"score", T::Int32, true},
           {"type", T::Text, true},
           {"timestamp", T::Int64, false},
           {"isTournamentFee", T::Bool, false}},
          Kind::Change,
          R::Outcome}},
        {"follow", {Follow, {{"name", T::Text, true}}, Kind::Change, R::Outcome}},
        {"RedeemReferral", {RedeemReferral, {{"referralCode", T::Text, true}}, Kind::Change}},
        {"getUserData",
         {GetUserData,
          {{"client_id", T::Text, false},
           {"code_verifier", T::Text, false},
           {"grant_type", T::Text, false},
           {"redirect_uri", T::Text, false},
           {"code", T::Text, false}},
          Kind::Outside,
          R::Outcome}},
        {"UserWithdraw",
         {UserWithdraw,
          {{"token", T::Text, false}, {"amount", T::Text, true}, {"symbol", T::Text, true}},
          Kind::Outside,
          R::Record,
          CheckWalletWithdraw}},
    };
    return table;
}

const char* TypeName(ArgType type) {
    switch (type) {
        case ArgType::Int32:
            return "a 32-bit integer";
        case ArgType::Int64:
            return "a 64-bit integer";
        case ArgType::Text:
            return "a string";
        case ArgType::Bool:
            return "a boolean";
    }
    return "?";
}

bool HasType(const Json& v, ArgType type) {
    switch (type) {
        case ArgType::Int32:
            return FitsInt32(v);
        case ArgType::Int64:
            if (v.is_number_unsigned())
                return v.get<std::uint64_t>() <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            return v.is_number_integer();
        case ArgType::Text:
            return v.is_string();
        case ArgType::Bool:
            return v.is_boolean();
    }
    return false;
}

// A function whose answer the game reads only as success or failure said no.
bool IsRefusal(const FunctionEntry& entry, const Json& result) {
    return entry.reads == Reads::Outcome && result.is_object() && !result.value("success", true);
}

void Refuse(FunctionOutcome& outcome) {
    const Json& data = outcome.result.is_object() ? outcome.result.value("data", Json()) : Json();
    outcome.status = FunctionOutcome::Status::Refused;
    outcome.error = data.is_string() ? data.get<std::string>() : data.dump();
}

// Thrown inside the function's transaction to roll back whatever a refused call wrote.
struct Refusal {};

}  // namespace

std::optional<FunctionKind> KindOfFunction(const std::string& name) {
    auto it = Functions().find(name);
    if (it == Functions().end()) return std::nullopt;
    return it->second.kind;
}

namespace {

// The function a call names, its arguments checked; null with the outcome's error otherwise.
const FunctionEntry* CheckedCall(const std::string& name, const Json& args,
                                 FunctionOutcome& outcome) {
    auto it = Functions().find(name);
    if (it == Functions().end()) {
        outcome.status = FunctionOutcome::Status::UnknownFunction;
        outcome.error = "There is no function named \"" + name + "\".";
        return nullptr;
    }
    if (!args.is_null() && !args.is_object()) {
        outcome.status = FunctionOutcome::Status::BadArgument;
        outcome.error = "args must be an object or null.";
        return nullptr;
    }
    for (const Param& param : it->second.args) {
        bool present =
            args.is_object() && args.contains(param.name) && !args.at(param.name).is_null();
        if (!present) {
            if (param.required) {
                outcome.status = FunctionOutcome::Status::BadArgument;
                outcome.error = std::string("Missing argument \"") + param.name + "\".";
                return nullptr;
            }
            continue;
        }
        if (!HasType(args.at(param.name), param.type)) {
            outcome.status = FunctionOutcome::Status::BadArgument;
            outcome.error = std::string("Argument \"") + param.name + "\" must be " +
                            TypeName(param.type) + ".";
            return nullptr;
        }
    }
    return &it->second;
}

bool Changes(const FunctionEntry& entry) {
    return entry.kind == Kind::Change || entry.prepare;
}

// A call of a function that changes: its transaction, which the store may run again (or on
// another thread, for a queued write), and its outcome once that transaction is over.
struct ChangeCall {
    ChangeCall(Core& core, std::string player_id, std::string function, Json arguments, bool record,
               std::string key, const FunctionEntry& function_entry)
        : player(std::move(player_id)),
          name(std::move(function)),
          args(std::move(arguments)),
          record_event(record),
          idempotency_key(std::move(key)),
          entry(function_entry),
          ctx{core, player, core.Now(), 0} {
        ctx.now_ms = ToMillis(ctx.now);
        // The same key with other arguments is another request under a used name: refused.
        if (!idempotency_key.empty())
            request_hash = Sha256Hex(name + '\n' + args.dump() + '\n' + (record_event ? "1" : "0"));
    }
    ChangeCall(const ChangeCall&) = delete;
    ChangeCall& operator=(const ChangeCall&) = delete;

    void Run(Tx& tx) {
        // The store may run this again after a conflict: start from nothing each time.
        ctx.tx = &tx;
        ctx.logs = Json::array();
        outcome.status = FunctionOutcome::Status::Ok;
        outcome.replayed.reset();
        if (!idempotency_key.empty()) {
            if (auto seen = tx.FindAnswer(player, idempotency_key)) {
                if (seen->request_hash != request_hash)
                    outcome.status = FunctionOutcome::Status::KeyReused;
                else
                    outcome.replayed = seen->body;
                return;
            }
        }
        outcome.result = entry.handler(ctx, Args(args));
        // Nothing of a refusal is kept, its answer neither: sent again, the call runs again.
        if (IsRefusal(entry, outcome.result)) throw Refusal{};
        if (record_event) tx.RecordEvent(player, name, ctx.now_ms);
        if (!idempotency_key.empty())
            tx.KeepAnswer(player, idempotency_key, request_hash,
                          AnswerBody(outcome.result, ctx.logs), ctx.now_ms);
    }

    // The outcome once the transaction is over; rethrows what failed it, but a refusal.
    FunctionOutcome Finish(std::exception_ptr failed) {
        ctx.tx = nullptr;
        if (failed) {
            try {
                std::rethrow_exception(failed);
            } catch (const Refusal&) {
                Refuse(outcome);
            }
        }
        if (outcome.status == FunctionOutcome::Status::KeyReused)
            outcome.error = "This Idempotency-Key was used for another request.";
        outcome.logs = std::move(ctx.logs);
        return std::move(outcome);
    }

    const std::string player;
    const std::string name;
    const Json args;
    const bool record_event;
    const std::string idempotency_key;
    const FunctionEntry& entry;
    std::string request_hash;
    Context ctx;
    FunctionOutcome outcome;
};

}  // namespace

FunctionOutcome CallFunction(Core& core, const std::string& player, const std::string& name,
                             const Json& args, bool record_event,
                             const std::string& idempotency_key) {
    FunctionOutcome outcome;
    const FunctionEntry* checked = CheckedCall(name, args, outcome);
    if (!checked) return outcome;
    const FunctionEntry& entry = *checked;
    Context ctx{core, player, core.Now(), 0};
    ctx.now_ms = ToMillis(ctx.now);
    if (entry.prepare) {
        if (auto early = entry.prepare(ctx, Args(args))) {
            outcome.result = std::move(*early);
            outcome.logs = std::move(ctx.logs);
            if (IsRefusal(entry, outcome.result))
                Refuse(outcome);
            else if (record_event)
                core.store->Write([&](Tx& tx) { tx.RecordEvent(player, name, ctx.now_ms); });
            return outcome;
        }
    }
    if (!Changes(entry)) {
        outcome.result = entry.handler(ctx, Args(args));
        outcome.logs = std::move(ctx.logs);
        // A refusal changes nothing, not even the event stream.
        if (IsRefusal(entry, outcome.result)) {
            Refuse(outcome);
            return outcome;
        }
        if (record_event)
            core.store->Write([&](Tx& tx) { tx.RecordEvent(player, name, ctx.now_ms); });
        return outcome;
    }
    ChangeCall call(core, player, name, args, record_event, idempotency_key, entry);
    // The transaction goes on from what the preparation learnt, at the time it was asked.
    call.ctx.now = ctx.now;
    call.ctx.now_ms = ctx.now_ms;
    call.ctx.wallet_account = std::move(ctx.wallet_account);
    std::exception_ptr failed;
    try {
        core.store->Write([&](Tx& tx) { call.Run(tx); });
    } catch (...) {
        failed = std::current_exception();
    }
    return call.Finish(failed);
}

void QueueFunction(Core& core, std::string player, std::string name, Json args, bool record_event,
                   std::string idempotency_key, FunctionDone done) {
    FunctionOutcome outcome;
    const FunctionEntry* entry = CheckedCall(name, args, outcome);
    if (entry && (!Changes(*entry) || entry->prepare)) {
        // Nothing to queue, or outside calls first: the call as it is, here.
        std::exception_ptr failed;
        try {
            outcome = CallFunction(core, player, name, args, record_event, idempotency_key);
        } catch (...) {
            failed = std::current_exception();
        }
        done(std::move(outcome), failed);
        return;
    }
    if (!entry) {
        done(std::move(outcome), nullptr);
        return;
    }
    auto call =
        std::make_shared<ChangeCall>(core, std::move(player), std::move(name), std::move(args),
                                     record_event, std::move(idempotency_key), *entry);
    core.store->Queue([call](Tx& tx) { call->Run(tx); },
                      [call, done = std::move(done)](std::exception_ptr failed) {
                          FunctionOutcome finished;
                          std::exception_ptr error;
                          try {
                              finished = call->Finish(failed);
                          } catch (...) {
                              error = std::current_exception();
                          }
                          done(std::move(finished), error);
                      });
}

std::string AnswerBody(const Json& result, const Json& logs) {
    return Json{{"result", result}, {"logs", logs}}.dump(-1, ' ', false,
                                                         Json::error_handler_t::replace);
}

}  // namespace hoserush::server
