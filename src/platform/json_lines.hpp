#pragma once
// An append-only file of JSON objects, one a line. Each line goes out in a single write, so a
// kill at any moment leaves every earlier line whole; a line cut short by a crash or a full disk
// is cut away again.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace hr {

class JsonLinesFile {
public:
    JsonLinesFile() = default;
    ~JsonLinesFile();
    JsonLinesFile(const JsonLinesFile&) = delete;
    JsonLinesFile& operator=(const JsonLinesFile&) = delete;

    // Opens for appending, making the folder and the file if needed; a last line without its
    // newline (the trace of a crash mid-write) is removed first. False with `error`.
    bool Open(const std::filesystem::path& file, std::string& error);
    bool isOpen() const { return fd_ >= 0; }
    // Adds one line; false (and nothing added) when the write fails.
    bool Append(const nlohmann::ordered_json& object);

    // The file's whole lines that hold JSON objects, in order.
    static std::vector<nlohmann::json> Read(const std::filesystem::path& file);

private:
    int fd_ = -1;
    std::filesystem::path file_;
};

}  // namespace hr
