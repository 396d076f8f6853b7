#pragma once
// The device's unique identifier, by which the backend knows a player: 128 random bits as 32
// lower-case hex digits. Made the first time a data folder asks for one and kept there (the file
// `device_id`), so the same folder gives the same one on every run and a new folder a new one.
// Drawn from the system's entropy, never from the seeded game generator: two players who start
// with the same seed are still two devices.
#include <filesystem>
#include <string>
#include <string_view>

namespace hr {

inline constexpr const char* kDeviceIdFile = "device_id";

// A fresh identifier, not kept anywhere.
std::string MakeDeviceId();
// True for 32 lower-case hex digits.
bool IsDeviceId(std::string_view text);
// The folder's identifier, made and kept on first use. A damaged file is set aside as
// `device_id.corrupt` and replaced; when the folder cannot keep one, the identifier lasts this
// run only (with an error line), and the next run will be a new device.
std::string LoadOrCreateDeviceId(const std::filesystem::path& folder);

}  // namespace hr
