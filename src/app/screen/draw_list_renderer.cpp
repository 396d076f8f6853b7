/*
 * Turns Dear ImGui's draw data into OpenGL draws. Init builds the program, uploads the font atlas
 * as a texture and gives ImGui its id; that id comes back in the draw commands Render walks. Init
 * must succeed before Render, and both, like the destructor, need the GL context current. Render
 * sets the state it draws with, and switches blending and the scissor test off at the end.
 */
#include "app/screen/draw_list_renderer.hpp"

#include <imgui.h>

#include <cstddef>
#include <cstdint>

#include "app/screen/gl.hpp"
#include "app/screen/gl_program.hpp"

namespace hr::screen {

namespace {

// The locations match the indices in PointAttributes. There is no #version line, as BuildProgram
// puts one in front. On an 800 by 600 drawable uScale is (1/400, -1/300), so pixel (400, 300)
// lands on (0, 0), the centre.
const char* kVertex = R"(
layout(location = 0) in vec2 aPos;
layout(location = 1) in vec2 aUV;
layout(location = 2) in vec4 aColor;
uniform vec2 uScale;
out vec2 vUV;
out vec4 vColor;
void main() {
    vUV = aUV;
    vColor = aColor;
    // Drawable pixels, y down, to clip space.
    gl_Position = vec4(aPos * uScale + vec2(-1.0, 1.0), 0.0, 1.0);
}
)";

// The atlas holds coverage only; ImGui's white texel (for shapes) is full coverage too.
const char* kFragment = R"(
uniform sampler2D uAtlas;
in vec2 vUV;
in vec4 vColor;
out vec4 oColor;
void main() {
    oColor = vec4(vColor.rgb, vColor.a * texture(uAtlas, vUV).r);
}
)";

// Sets the three attributes to start at firstVertex, which stands in for a base-vertex draw, a
// call WebGL2 does not have. With firstVertex at 60000, index 5 reads vertex 60005. The last
// argument of each call is a byte offset in the form of a pointer.
void PointAttributes(size_t firstVertex) {
    const auto stride = GLsizei(sizeof(ImDrawVert));
    auto at = [&](size_t offset) {
        return reinterpret_cast<const void*>(firstVertex * sizeof(ImDrawVert) + offset);
    };
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, at(offsetof(ImDrawVert, pos)));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, at(offsetof(ImDrawVert, uv)));
    // GL_TRUE scales the colour bytes, so 255 reaches the shader as 1.0.
    glVertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(offsetof(ImDrawVert, col)));
}

}  // namespace

// Ids start at 0 and are tested one by one, so a renderer whose Init failed halfway frees just
// what it had made.
DrawListRenderer::~DrawListRenderer() {
    if (atlas_) glDeleteTextures(1, &atlas_);
    if (ebo_) glDeleteBuffers(1, &ebo_);
    if (vbo_) glDeleteBuffers(1, &vbo_);
    if (vao_) glDeleteVertexArrays(1, &vao_);
    if (program_) glDeleteProgram(program_);
}

bool DrawListRenderer::Init(std::string& error) {
    ImGuiIO& io = ImGui::GetIO();
    io.BackendRendererName = "hoserush";
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    ImFontAtlas& fonts = *io.Fonts;
    program_ = BuildProgram(kVertex, kFragment, "", error);
    if (!program_) return false;
    scale_ = glGetUniformLocation(program_, "uScale");
    sampler_ = glGetUniformLocation(program_, "uAtlas");

    // The atlas only as tall as its glyphs need: GL 3.3 and WebGL2 take any size.
    fonts.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // The pixels belong to the atlas and last until ClearTexData, so the upload has to come before
    // that call.
    fonts.GetTexDataAsAlpha8(&pixels, &w, &h);
    if (!pixels) {
        error = "the fonts could not be laid out";
        return false;
    }
    glGenTextures(1, &atlas_);
    glBindTexture(GL_TEXTURE_2D, atlas_);
    // The default minifying filter wants mipmaps; with none uploaded the texture would count as
    // incomplete and not sample properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);  // rows of any width, one byte a pixel
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    // Back to GL's default, so that later uploads elsewhere find the row alignment they expect.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    fonts.SetTexID(reinterpret_cast<ImTextureID>(intptr_t(atlas_)));
    // The GPU has the glyphs now; their pixels and the fonts' files (a few MB) go.
    fonts.ClearTexData();
    fonts.ClearInputData();

    glGenVertexArrays(1, &vao_);
    glGenBuffers(1, &vbo_);
    glGenBuffers(1, &ebo_);
    glBindVertexArray(vao_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    // The vertex array remembers its element buffer, so binding vao_ in Render brings ebo_ back
    // with it. It has to be bound before this line.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
    for (unsigned i = 0; i < 3; ++i) glEnableVertexAttribArray(i);
    PointAttributes(0);
    glBindVertexArray(0);
    return true;
}

void DrawListRenderer::Render(const ImDrawData& data) {
    const int fbW = int(data.DisplaySize.x), fbH = int(data.DisplaySize.y);
    // A minimised window can give a zero size, which would also divide by zero in the scale below.
    if (fbW <= 0 || fbH <= 0 || data.TotalVtxCount == 0) return;
    glViewport(0, 0, fbW, fbH);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Alpha has its own source factor, ONE, to keep an opaque picture opaque: half-transparent ink
    // over alpha 1 gives 0.5 + 1 * 0.5 = 1, where SRC_ALPHA would leave 0.75.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_SCISSOR_TEST);
    glUseProgram(program_);
    glUniform2f(scale_, 2.0f / data.DisplaySize.x, -2.0f / data.DisplaySize.y);
    glUniform1i(sampler_, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindVertexArray(vao_);
    const GLenum indexType = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    for (int n = 0; n < data.CmdListsCount; ++n) {
        const ImDrawList& list = *data.CmdLists[n];
        // New storage each frame, so no draw still queued from before reads what is written.
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(list.VtxBuffer.Size) * sizeof(ImDrawVert),
                     list.VtxBuffer.Data, GL_STREAM_DRAW);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(list.IdxBuffer.Size) * sizeof(ImDrawIdx),
                     list.IdxBuffer.Data, GL_STREAM_DRAW);
        // Tracks where the attributes point now, so they move only when a command's offset
        // differs. It starts again for each list, as the one before may have ended on a later
        // vertex.
        unsigned firstVertex = 0;
        PointAttributes(0);
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            if (cmd.UserCallback || cmd.ElemCount == 0) continue;  // we add no callbacks
            const ImVec4& c = cmd.ClipRect;
            // An empty clip rectangle shows nothing, and a negative width or height would be a GL
            // error in glScissor.
            if (c.z <= c.x || c.w <= c.y) continue;
            // GL counts rows from the bottom.
            glScissor(int(c.x), int(float(fbH) - c.w), int(c.z - c.x), int(c.w - c.y));
            if (cmd.VtxOffset != firstVertex) {
                // A list past 64k vertices goes on from another first vertex (16-bit indices).
                firstVertex = cmd.VtxOffset;
                PointAttributes(firstVertex);
            }
            glBindTexture(GL_TEXTURE_2D, unsigned(intptr_t(cmd.GetTexID())));
            // IdxOffset counts indices and GL wants bytes: 300 two-byte indices in is offset 600.
            glDrawElements(GL_TRIANGLES, GLsizei(cmd.ElemCount), indexType,
                           reinterpret_cast<const void*>(cmd.IdxOffset * sizeof(ImDrawIdx)));
        }
    }
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    // Left on, the scissor test would also limit the next glClear to the last command's rectangle.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
}

}  // namespace hr::screen
