/*
 * Loads one JSON object of settings and answers typed lookups by dotted key. Of reads the file
 * once and keeps the result in the engine, so later edits to the file are not seen in that run.
 * The getters share Find, which walks the nested objects, and check the kind of value before
 * converting it.
 */
#include "platform/app_settings.hpp"

#include <fstream>

#include "platform/log.hpp"

namespace hr {

AppSettings& AppSettings::Of(Engine& engine) {
    if (auto* s = engine.system<AppSettings>()) return *s;
    return engine.AddSystem(
        std::make_unique<AppSettings>(FromFile(engine.options().assetsDir / "settings.json")));
}

AppSettings AppSettings::FromFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        // Tests and tools run without one; a build missing it shows in what needs a setting.
        LogInfo("settings: ", file.string(), " is missing; every setting takes its default");
        return AppSettings(nlohmann::json::object());
    }
    // The last argument turns exceptions off: broken text gives a discarded value, tested next.
    nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        LogError("settings: ", file.string(),
                 " is not a JSON object; every setting takes its default");
        return AppSettings(nlohmann::json::object());
    }
    return AppSettings(std::move(j));
}

// Takes one part of the key per turn. For "ads.gameId" the first turn enters "ads" and leaves
// "gameId"; the second finds no dot, takes the rest and empties the key, which ends the loop. The
// pointer refers into values_, and null means some part was absent or its parent was not an
// object.
const nlohmann::json* AppSettings::Find(std::string_view key) const {
    const nlohmann::json* node = &values_;
    while (!key.empty()) {
        size_t dot = key.find('.');
        std::string part(key.substr(0, dot));
        if (!node->is_object()) return nullptr;
        auto it = node->find(part);
        if (it == node->end()) return nullptr;
        node = &*it;
        key = dot == std::string_view::npos ? std::string_view{} : key.substr(dot + 1);
    }
    return node;
}

std::string AppSettings::GetString(std::string_view key, const std::string& defaultValue) const {
    const nlohmann::json* v = Find(key);
    return v && v->is_string() ? v->get<std::string>() : defaultValue;
}

bool AppSettings::GetBool(std::string_view key, bool defaultValue) const {
    const nlohmann::json* v = Find(key);
    return v && v->is_boolean() ? v->get<bool>() : defaultValue;
}

double AppSettings::GetNumber(std::string_view key, double defaultValue) const {
    const nlohmann::json* v = Find(key);
    // Whole numbers count too, so 3 reads as 3.0.
    return v && v->is_number() ? v->get<double>() : defaultValue;
}

}  // namespace hr
