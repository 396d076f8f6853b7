#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace hr::desktop {

// Reads the back buffer (the frame about to be shown), rows top first, RGBA.
std::vector<uint8_t> ReadFrame(int width, int height);
// Writes RGBA pixels (rows top first) as a PNG; false with a reason.
bool WritePng(const std::filesystem::path& file, int width, int height,
              const std::vector<uint8_t>& rgba, std::string& error);

}  // namespace hr::desktop
