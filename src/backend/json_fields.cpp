/*
 * Converts single JSON values to C++ scalars, refusing kinds that do not match and integers that
 * do not fit. A refusal returns false before the output is touched, which is what lets a record
 * keep its defaults. The narrower number overloads read into a wide type first and go on from
 * there.
 */
#include "backend/json_fields.hpp"

#include <limits>

namespace hr {

bool ReadJson(const nlohmann::json& value, std::string& out) {
    if (value.is_string()) {
        out = value.get<std::string>();
        return true;
    }
    if (value.is_number() || value.is_boolean()) {
        out = value.dump();
        return true;
    }
    return false;
}

bool ReadJson(const nlohmann::json& value, bool& out) {
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
}

bool ReadJson(const nlohmann::json& value, int64_t& out) {
    if (!value.is_number_integer()) return false;
    // The library keeps non-negative parsed integers as unsigned, so 9223372036854775808 would
    // come out negative without this test.
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
        return false;
    out = value.get<int64_t>();
    return true;
}

bool ReadJson(const nlohmann::json& value, int& out) {
    int64_t wide = 0;
    // 3000000000 passes the 64-bit read but not the int range.
    if (!ReadJson(value, wide) || wide < std::numeric_limits<int>::min() ||
        wide > std::numeric_limits<int>::max())
        return false;
    out = int(wide);
    return true;
}

bool ReadJson(const nlohmann::json& value, double& out) {
    if (!value.is_number()) return false;
    out = value.get<double>();
    return true;
}

bool ReadJson(const nlohmann::json& value, float& out) {
    double wide = 0;
    if (!ReadJson(value, wide)) return false;
    out = float(wide);
    return true;
}

}  // namespace hr
