#pragma once
// The named server functions behind POST /v1/functions/{name}.
#include <string>

#include "core.hpp"

namespace hoserush::server {

struct FunctionOutcome {
    enum class Status { Ok, UnknownFunction, BadArgument };
    Status status = Status::Ok;
    Json result;                // the function's own answer
    Json logs = Json::array();  // its log lines, {"level", "message"}
    std::string error;          // what was wrong with the call when not Ok
};

FunctionOutcome CallFunction(Core& core, const std::string& player, const std::string& name,
                             const Json& args, bool record_event);

// The inventory item as the API shows it.
Json ItemJson(const ItemRecord& item);

}  // namespace hoserush::server
