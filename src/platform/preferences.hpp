#pragma once
// The durable preference store: ints, floats and texts under text keys. A key holds one kind of
// value; reading a missing key (or one of another kind) gives the default. Changes are written
// atomically (temporary file, flush, rename) at the end of any frame that changed something and
// on Save(), so a kill at any moment loses at most the last frame and never leaves a broken file.
#include <filesystem>
#include <map>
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

    bool Save();
    void SaveIfDirty() {
        if (dirty_) Save();
    }
    const std::filesystem::path& file() const { return file_; }

private:
    using Value = std::variant<int, float, std::string>;
    void Load();
    std::filesystem::path file_;
    std::map<std::string, Value> values_;
    bool dirty_ = false;
};

}  // namespace hr
