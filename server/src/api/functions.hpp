#pragma once
// The named server functions behind POST /v1/functions/{name}.
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "core.hpp"

namespace hoserush::server {

struct FunctionOutcome {
    // Refused: a function whose answer the game reads only as success or failure said no;
    // nothing was changed or kept, and `error` is the reason.
    enum class Status { Ok, UnknownFunction, BadArgument, KeyReused, Refused };
    Status status = Status::Ok;
    Json result;                // the function's own answer
    Json logs = Json::array();  // its log lines, {"level", "message"}
    std::string error;          // what was wrong with the call when not Ok
    // The kept answer of an earlier call with the same Idempotency-Key (nothing ran this time).
    std::optional<std::string> replayed;
};

// `idempotency_key` (may be empty) makes a function that changes money, scores or enrolment
// answer a repeat with its first answer, and change nothing more.
FunctionOutcome CallFunction(Core& core, const std::string& player, const std::string& name,
                             const Json& args, bool record_event,
                             const std::string& idempotency_key = {});

// The outcome of a queued call, or what failed it (a store error); called once.
using FunctionDone = std::function<void(FunctionOutcome, std::exception_ptr)>;
// CallFunction without waiting for a transaction: a function that changes is queued on the
// store's writer and `done` runs on the thread that committed it; anything else (an unknown
// function, a bad argument, a read, one that calls outside first) is answered here.
void QueueFunction(Core& core, std::string player, std::string name, Json args, bool record_event,
                   std::string idempotency_key, FunctionDone done);

// What a function does: reads answer from a snapshot; changes run in one transaction with their
// Idempotency-Key; outside ones call an outside service and must never hold a serving thread.
enum class FunctionKind { Read, Change, Outside };
std::optional<FunctionKind> KindOfFunction(const std::string& name);

// The body of a function call's answer: {"result", "logs"}.
std::string AnswerBody(const Json& result, const Json& logs);

}  // namespace hoserush::server
