#pragma once
// The durable preference store: ints, floats and texts under text keys. A key holds one kind of
// value; reading a missing key (or one of another kind) gives the default. Storing the value a
// key already holds is no change. Changes are written atomically (temporary file, flush, rename)
// at the end of a frame that changed something, at most every kSaveEvery seconds (SaveIfDue), and
// at once on Save() and when the game ends or goes to the background (SaveIfDirty): a kill at
// any moment loses at most that short window and never leaves a broken file.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace hr {

class Preferences {
public:
    // An empty folder keeps the preferences in memory only.
    explicit Preferences(std::filesystem::path folder);

    bool HasKey(const std::string& key) const { return values_.count(key) != 0; }
    int GetInt(const std::string& key, int defaultValue = 0) const;
    float GetFloat(const std::string& key, float defaultValue = 0) const;
    std::string GetString(const std::string& key, const std::string& defaultValue = {}) const;
    void SetInt(const std::string& key, int value);
    void SetFloat(const std::string& key, float value);
    void SetString(const std::string& key, const std::string& value);
    void DeleteKey(const std::string& key);
    void DeleteAll();

    // Seconds between two writes of a burst of changes: a value stored every frame costs a few
    // writes a second, not one a frame.
    static constexpr double kSaveEvery = 0.25;

    bool Save();
    void SaveIfDirty() {
        if (dirty_) Save();
    }
    // Writes waiting changes unless the last write of this kind is under kSaveEvery seconds
    // before `now` (real seconds); changes left waiting go with a later call.
    void SaveIfDue(double now);
    const std::filesystem::path& file() const { return file_; }

private:
    using Value = std::variant<int, float, std::string>;
    void Load();
    void Put(const std::string& key, Value value);
    std::filesystem::path file_;
    std::map<std::string, Value> values_;
    bool dirty_ = false;
    std::optional<double> lastDueSave_;  // when SaveIfDue last wrote
};

}  // namespace hr
