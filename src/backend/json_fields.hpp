#pragma once
// Plain records filled from JSON by field name. A record lists its fields once:
//   template <class F> void Fields(F& field) { field("type", type); field("success", success); }
// A missing key, a null, or a value of another kind leaves the field at its default. A text
// field also takes a number or a boolean, as its JSON text ("data": 100 reads as "100").
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hr {

// Each gives true when `value` was of a kind the field takes (and then sets it).
bool ReadJson(const nlohmann::json& value, std::string& out);
bool ReadJson(const nlohmann::json& value, bool& out);
bool ReadJson(const nlohmann::json& value, int& out);  // whole numbers in the 32-bit range
bool ReadJson(const nlohmann::json& value, int64_t& out);
bool ReadJson(const nlohmann::json& value, float& out);
bool ReadJson(const nlohmann::json& value, double& out);

// Anything that lists its fields as above.
struct FieldProbe {
    template <class T>
    void operator()(const char*, T&) const {}
};
template <class R>
concept JsonRecord = requires(R& r, FieldProbe& probe) {
    r.Fields(probe);
};

// Declared before any is defined, so each finds the others whatever the nesting.
template <JsonRecord R>
bool ReadJson(const nlohmann::json& value, R& record);
template <class T>
bool ReadJson(const nlohmann::json& value, std::optional<T>& out);
template <class T>
bool ReadJson(const nlohmann::json& value, std::vector<T>& out);
template <class T>
bool ReadJson(const nlohmann::json& value, std::map<std::string, T>& out);

// A record's fields from an object; false (and every field as it was) for anything else.
template <JsonRecord R>
bool ReadJson(const nlohmann::json& value, R& record) {
    if (!value.is_object()) return false;
    auto field = [&value](const char* key, auto& member) {
        auto it = value.find(key);
        if (it != value.end()) ReadJson(*it, member);
    };
    record.Fields(field);
    return true;
}

template <class T>
bool ReadJson(const nlohmann::json& value, std::optional<T>& out) {
    T v{};
    if (!ReadJson(value, v)) return false;
    out = std::move(v);
    return true;
}

template <class T>
bool ReadJson(const nlohmann::json& value, std::vector<T>& out) {
    if (!value.is_array()) return false;
    out.clear();
    for (const auto& element : value) {
        T v{};
        ReadJson(element, v);
        out.push_back(std::move(v));
    }
    return true;
}

template <class T>
bool ReadJson(const nlohmann::json& value, std::map<std::string, T>& out) {
    if (!value.is_object()) return false;
    out.clear();
    for (auto it = value.begin(); it != value.end(); ++it) {
        T v{};
        if (ReadJson(it.value(), v)) out[it.key()] = std::move(v);
    }
    return true;
}

}  // namespace hr
