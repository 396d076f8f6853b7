/*
 * Copies the picture just drawn out of OpenGL and writes pixels to disk as PNG; both sides use
 * unpadded RGBA rows, top first, so the reader's result can go straight to the writer.
 */
#include "app/desktop/screenshot.hpp"

#include <cstring>

#include <stb_image_write.h>

#include "app/screen/gl.hpp"

namespace hr::desktop {

std::vector<uint8_t> ReadFrame(int w, int h) {
    std::vector<uint8_t> up(size_t(w) * size_t(h) * 4);
    // No padding between rows, as the row arithmetic below assumes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, up.data());
    // GL gives the bottom row first; pictures start at the top.
    std::vector<uint8_t> out(up.size());
    size_t row = size_t(w) * 4;
    for (int y = 0; y < h; ++y)
        std::memcpy(&out[size_t(y) * row], &up[size_t(h - 1 - y) * row], row);
    // Alpha left over from blending would make the PNG see-through.
    for (size_t i = 3; i < out.size(); i += 4) out[i] = 255;
    return out;
}

bool WritePng(const std::filesystem::path& file, int w, int h, const std::vector<uint8_t>& rgba,
              std::string& error) {
    // A 540 x 960 picture needs 2073600 bytes; a shorter buffer would be read past its end.
    if (w <= 0 || h <= 0 || rgba.size() < size_t(w) * size_t(h) * 4) {
        error = "no picture to write";
        return false;
    }
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    if (!stbi_write_png(file.c_str(), w, h, 4, rgba.data(), w * 4)) {
        error = "cannot write " + file.string();
        return false;
    }
    return true;
}

}  // namespace hr::desktop
