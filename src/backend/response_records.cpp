#include "backend/response_records.hpp"

#include "platform/log.hpp"

namespace hr {

bool ResultIsRecord(const FunctionResult& result) {
    if (result.result.is_object()) return true;
    // The kind only, never the text: a result may carry what a log must not.
    LogError("backend: the result of \"", result.name, "\" is not a JSON record but ",
             result.result.is_null() ? "nothing" : result.result.type_name(),
             "; its answer is not read");
    return false;
}

}  // namespace hr
