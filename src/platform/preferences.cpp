#include "platform/preferences.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/log.hpp"

namespace hr {

using json = nlohmann::json;

Preferences::Preferences(std::filesystem::path folder) {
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
        if (!j.is_object() || !j.contains("ints") || !j.contains("floats") || !j.contains("texts"))
            throw std::runtime_error("not a preference file");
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

void Preferences::SetInt(const std::string& key, int v) {
    values_[key] = v;
    dirty_ = true;
}
void Preferences::SetFloat(const std::string& key, float v) {
    values_[key] = v;
    dirty_ = true;
}
void Preferences::SetString(const std::string& key, const std::string& v) {
    values_[key] = v;
    dirty_ = true;
}
void Preferences::DeleteKey(const std::string& key) {
    dirty_ |= values_.erase(key) > 0;
}
void Preferences::DeleteAll() {
    dirty_ |= !values_.empty();
    values_.clear();
}

namespace {
bool WriteAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = ::write(fd, s.data() + off, s.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        off += size_t(n);
    }
    return true;
}
}  // namespace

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
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    std::filesystem::path tmp = file_;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        LogError("cannot write preferences to ", tmp.string(), ": ", std::strerror(errno));
        dirty_ = true;
        return false;
    }
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    ::close(fd);
    if (ok && ::rename(tmp.c_str(), file_.c_str()) == 0) {
        int dir = ::open(file_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return true;
    }
    LogError("cannot save preferences to ", file_.string(), ": ", std::strerror(errno));
    ::unlink(tmp.c_str());
    dirty_ = true;
    return false;
}

}  // namespace hr
