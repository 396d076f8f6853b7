/*
 * Keeps typed settings in a map and mirrors them to one JSON file. The constructor loads that
 * file, the setters go through Put, which raises dirty_ only for a real change, and Save writes
 * the whole map again. SaveIfDue stands between the two and limits how often a run of changes
 * reaches the disk.
 */
#include "platform/preferences.hpp"

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/atomic_file.hpp"
#include "platform/compat/bit.hpp"
#include "platform/data_folder.hpp"
#include "platform/log.hpp"

namespace hr {

using json = nlohmann::json;

Preferences::Preferences(std::filesystem::path folder) {
    // file_ then stays empty, which Save takes as the sign to skip the disk.
    if (folder.empty()) return;
    file_ = folder / "preferences.json";
    Load();
}

void Preferences::Load() {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return;
    std::ifstream in(file_, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    std::string why;
    try {
        json j = json::parse(buf.str());
        // Save writes all three sections even when they are empty, so a file lacking one is
        // handled as damaged through the catch below.
        if (!j.is_object() || !j.contains("ints") || !j.contains("floats") || !j.contains("texts"))
            throw std::runtime_error("not a preference file");
        // A value of the wrong kind, such as a text under "ints", throws after earlier keys are
        // already stored, hence the clear on the failure path.
        for (auto& [k, v] : j["ints"].items()) values_[k] = v.get<int>();
        for (auto& [k, v] : j["floats"].items()) values_[k] = v.get<float>();
        for (auto& [k, v] : j["texts"].items()) values_[k] = v.get<std::string>();
        return;
    } catch (const std::exception& e) {
        why = e.what();
    }
    // Keep the damaged file for inspection and start from defaults.
    values_.clear();
    std::filesystem::path aside = file_;
    aside += ".corrupt";
    std::filesystem::rename(file_, aside, ec);
    LogError("preference file ", file_.string(), " is unreadable (", why,
             "); starting from defaults",
             ec ? "" : ", the damaged file is kept as " + aside.string());
}

int Preferences::GetInt(const std::string& key, int d) const {
    auto it = values_.find(key);
    if (it == values_.end()) return d;
    // Kinds are not converted: a key stored as an int gives `d` when read as a float.
    if (auto p = std::get_if<int>(&it->second)) return *p;
    return d;
}

float Preferences::GetFloat(const std::string& key, float d) const {
    auto it = values_.find(key);
    if (it == values_.end()) return d;
    if (auto p = std::get_if<float>(&it->second)) return *p;
    return d;
}

std::string Preferences::GetString(const std::string& key, const std::string& d) const {
    auto it = values_.find(key);
    if (it == values_.end()) return d;
    if (auto p = std::get_if<std::string>(&it->second)) return *p;
    return d;
}

namespace {
// Floats by their bits, so a NaN stored again is the same value and -0 is not 0.
bool SameValue(const std::variant<int, float, std::string>& a,
               const std::variant<int, float, std::string>& b) {
    if (a.index() != b.index()) return false;
    if (auto fa = std::get_if<float>(&a))
        return std::bit_cast<std::uint32_t>(*fa) == std::bit_cast<std::uint32_t>(std::get<float>(b));
    return a == b;
}
}  // namespace

void Preferences::Put(const std::string& key, Value value) {
    auto it = values_.find(key);
    if (it != values_.end() && SameValue(it->second, value)) return;
    values_[key] = std::move(value);
    dirty_ = true;
}

void Preferences::SetInt(const std::string& key, int v) {
    Put(key, v);
}
void Preferences::SetFloat(const std::string& key, float v) {
    Put(key, v);
}
void Preferences::SetString(const std::string& key, const std::string& v) {
    Put(key, v);
}
void Preferences::DeleteKey(const std::string& key) {
    // Or-ing keeps an earlier unsaved change pending when this key was not there.
    dirty_ |= values_.erase(key) > 0;
}
void Preferences::DeleteAll() {
    dirty_ |= !values_.empty();
    values_.clear();
}

void Preferences::SaveIfDue(double now) {
    // The first change is written at once, since lastDueSave_ is still empty. After a write at
    // 10.0, a call at 10.1 waits and one at 10.25 writes.
    if (!dirty_ || (lastDueSave_ && now - *lastDueSave_ < kSaveEvery)) return;
    // Set whether or not Save succeeds, so a failing disk is tried again after the interval and
    // not every frame.
    lastDueSave_ = now;
    Save();
}

bool Preferences::Save() {
    dirty_ = false;
    if (file_.empty()) return true;
    json j = {{"ints", json::object()}, {"floats", json::object()}, {"texts", json::object()}};
    for (auto& [k, v] : values_) {
        if (auto i = std::get_if<int>(&v))
            j["ints"][k] = *i;
        else if (auto f = std::get_if<float>(&v))
            j["floats"][k] = *f;
        else
            j["texts"][k] = std::get<std::string>(v);
    }
    std::string text = j.dump(1);
    std::string error;
    MakeOwnerOnlyFolder(file_.parent_path(), error);  // a failure shows in the write below
    if (WriteFileAtomically(file_, text, error)) return true;
    LogError("cannot save preferences to ", error);
    dirty_ = true;
    return false;
}

}  // namespace hr
