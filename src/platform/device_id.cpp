/*
 * Makes, checks and stores the identifier a data folder is known by. LoadOrCreateDeviceId first
 * sorts the stored file into one of four findings, and only a missing or damaged file leads to a
 * new one being written; an unreadable one is left alone. Whatever happens on disk, the caller
 * gets a well-formed identifier, at worst one that lasts for this run.
 */
#include "platform/device_id.hpp"

#include <fstream>
#include <random>
#include <sstream>

#include "platform/atomic_file.hpp"
#include "platform/data_folder.hpp"
#include "platform/log.hpp"

namespace hr {
namespace fs = std::filesystem;

std::string MakeDeviceId() {
    std::random_device entropy;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id;
    id.reserve(32);
    for (int word = 0; word < 4; ++word) {
        uint32_t bits = entropy();
        // Each word gives eight digits, highest four bits first: 0x1f000000 gives 1 at shift 28, f
        // at shift 24, then six zeros. Four words make the 32 digits.
        for (int shift = 28; shift >= 0; shift -= 4) id += kHex[(bits >> shift) & 0xf];
    }
    return id;
}

bool IsDeviceId(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

namespace {
enum class Found { Nothing, Id, Damaged, Unreadable };

// Sorts the file by what may be done with it. A failed existence check counts as unreadable, not
// as missing, so no new identifier is put in its place. Line ends are stripped because the file is
// written with one; an empty file fails the length check and is damaged. The text read stays in id
// even when it is rejected.
Found Read(const fs::path& file, std::string& id) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return ec ? Found::Unreadable : Found::Nothing;
    std::ifstream in(file, std::ios::binary);
    if (!in) return Found::Unreadable;
    std::stringstream text;
    text << in.rdbuf();
    id = text.str();
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return IsDeviceId(id) ? Found::Id : Found::Damaged;
}
}  // namespace

std::string LoadOrCreateDeviceId(const fs::path& folder) {
    fs::path file = folder / kDeviceIdFile;
    std::string id;
    switch (Read(file, id)) {
        case Found::Id:
            return id;
        case Found::Unreadable:
            // Never replace a file that may be good: this run is a device of its own.
            LogError("the device identifier in ", file.string(),
                     " cannot be read; this run uses one of its own");
            return MakeDeviceId();
        case Found::Damaged: {
            fs::path aside = file;
            aside += ".corrupt";
            std::error_code ec;
            fs::rename(file, aside, ec);
            LogError("the device identifier in ", file.string(),
                     " is damaged; a new one is made, and the backend will see a new device",
                     ec ? "" : " (the damaged file is kept as " + aside.string() + ")");
            break;
        }
        case Found::Nothing:
            break;
    }
    std::string error;
    MakeOwnerOnlyFolder(folder, error);  // a folder that cannot be made shows in the file below
    std::string made = MakeDeviceId();
    switch (CreateFileAtomically(file, made + "\n", error)) {
        case CreateResult::Created:
            return made;
        case CreateResult::Existed:
            // Another run on this folder made one at the same moment: its identifier holds.
            if (Read(file, id) == Found::Id) return id;
            LogError("the device identifier in ", file.string(),
                     " cannot be read; this run uses one of its own");
            // Here id may hold text that Read rejected, so made is returned instead.
            return made;
        case CreateResult::Failed:
            break;
    }
    LogError("cannot keep the device identifier (", error,
             "); this run uses one of its own, the next will be a new device");
    return made;
}

}  // namespace hr
