#pragma once
// Deployment values: what one build of the game is configured with (ad network ids, the
// privacy-policy address, ...), as opposed to scene data (tuned values) and preferences (the
// player's progress). Read once from settings.json in the assets folder; a missing file or key
// reads as the given default.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/engine.hpp"

namespace hr {

class AppSettings : public EngineSystem {
public:
    // The engine's settings, read from its assets folder on first use.
    static AppSettings& Of(Engine& engine);
    explicit AppSettings(nlohmann::json values) : values_(std::move(values)) {}
    // Logs an error for broken JSON and an info line for a missing file; both give no values.
    static AppSettings FromFile(const std::filesystem::path& file);

    // Keys name nested objects with dots: "ads.gameId". A value of another kind reads as the
    // default.
    std::string GetString(std::string_view key, const std::string& defaultValue = {}) const;
    bool GetBool(std::string_view key, bool defaultValue) const;
    double GetNumber(std::string_view key, double defaultValue) const;

private:
    const nlohmann::json* Find(std::string_view key) const;
    nlohmann::json values_;
};

}  // namespace hr
