#pragma once
// The records server functions answer with, filled from a function's result by field name:
// missing keys keep the defaults (empty text, false, 0).
#include <string>

#include "backend/backend_types.hpp"
#include "backend/json_fields.hpp"

namespace hr {

struct ResponseData {
    std::string type;
    bool success = false;
    std::string data;
    template <class F>
    void Fields(F& field) {
        field("type", type);
        field("success", success);
        field("data", data);
    }
};

struct ResponseGetZelnar {
    std::string type;
    bool success = false;
    float data = 0;
    template <class F>
    void Fields(F& field) {
        field("type", type);
        field("success", success);
        field("data", data);
    }
};

// The tournament screen's names for the same records.
namespace LeaderBoard {
using ResponseData = hr::ResponseData;
using ResponseGetZelnar = hr::ResponseGetZelnar;
}  // namespace LeaderBoard

// True when the result is a JSON object; otherwise logs one line naming the function and what
// came instead, and the handler that asked ends there.
bool ResultIsRecord(const FunctionResult& result);

template <JsonRecord R>
bool ReadResult(const FunctionResult& result, R& record) {
    if (!ResultIsRecord(result)) return false;
    return ReadJson(result.result, record);
}

}  // namespace hr
