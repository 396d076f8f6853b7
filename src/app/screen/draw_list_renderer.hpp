#pragma once
// Dear ImGui's draw lists onto the screen through OpenGL, in place of ImGui's own OpenGL backend:
// the glyphs' atlas goes to the GPU as one byte a pixel, which the backend cannot read (it wants
// four, and WebGL2 has no texture swizzles to make one channel look like four), and the atlas's
// pixels and the font files are let go in memory once they are there. The same code draws on the
// desktop's OpenGL 3.3 and in the browser's WebGL2.
#include <string>

struct ImDrawData;

namespace hr::screen {

class DrawListRenderer {
public:
    DrawListRenderer() = default;
    ~DrawListRenderer();
    DrawListRenderer(const DrawListRenderer&) = delete;
    DrawListRenderer& operator=(const DrawListRenderer&) = delete;

    // For the current ImGui context, its fonts added: builds their atlas, makes the program and
    // the buffers and uploads the atlas; false with a reason. The atlas keeps its glyphs' places
    // and sizes, not its pixels or the fonts' files: it cannot be built again (a new context
    // and renderer take new fonts).
    bool Init(std::string& error);
    // Draws one frame's lists over the picture, into a drawable of the data's display size.
    void Render(const ImDrawData& data);

private:
    unsigned program_ = 0, vao_ = 0, vbo_ = 0, ebo_ = 0, atlas_ = 0;
    int scale_ = -1, sampler_ = -1;
};

}  // namespace hr::screen
