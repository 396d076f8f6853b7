// The interface's draw-list renderer in a real OpenGL 3.3 context (Mesa under Xvfb), drawing into
// a picture of its own: the one-byte glyph atlas reads as the letters' coverage, clip rectangles
// cut where ImGui put them (y down), and a list past 64k vertices carries on from its next first
// vertex instead of wrapping round to the first.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <string>
#include <vector>

#include "app/screen/draw_list_renderer.hpp"
#include "app/screen/gl.hpp"

using hr::screen::DrawListRenderer;

namespace {

constexpr int kW = 200, kH = 100;

class DrawListRendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window_ =
            SDL_CreateWindow("draw lists", 0, 0, kW, kH, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        context_ = SDL_GL_CreateContext(window_);
        ASSERT_NE(context_, nullptr) << SDL_GetError();
        // A picture of our own, so that nothing depends on how a hidden window's buffer behaves.
        glGenTextures(1, &colour_);
        glBindTexture(GL_TEXTURE_2D, colour_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
        ImFontConfig cfg;
        cfg.SizePixels =
            13;  // the built-in pixel font at its own size: its strokes are whole pixels
        font_ = ImGui::GetIO().Fonts->AddFontDefault(&cfg);
        std::string error;
        ASSERT_TRUE(renderer_.Init(error)) << error;
    }
    void TearDown() override {
        if (ImGui::GetCurrentContext()) ImGui::DestroyContext();
        if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
        if (colour_) glDeleteTextures(1, &colour_);
        if (context_) SDL_GL_DeleteContext(context_);
        if (window_) SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // One frame: `draw` fills the background list, the picture is cleared black and drawn.
    template <class Draw>
    void Frame(Draw&& draw) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(kW, kH);
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        draw(*ImGui::GetBackgroundDrawList());
        ImGui::Render();
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glViewport(0, 0, kW, kH);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        renderer_.Render(*ImGui::GetDrawData());
        pixels_.assign(size_t(kW) * kH * 4, 0);
        glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    }
    // The pixel at ImGui's (x, y), y counted down from the top as ImGui counts it.
    std::array<int, 3> At(int x, int y) const {
        const unsigned char* p = &pixels_[(size_t(kH - 1 - y) * kW + size_t(x)) * 4];
        return {p[0], p[1], p[2]};
    }

    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    unsigned colour_ = 0, framebuffer_ = 0;
    ImFont* font_ = nullptr;
    DrawListRenderer renderer_;
    std::vector<unsigned char> pixels_;
};

using Rgb = std::array<int, 3>;
const Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0},
    kBlue{0, 0, 255};

TEST_F(DrawListRendererTest, LettersShowTheirStrokesAndNotTheirBoxes) {
    Frame([&](ImDrawList& dl) { dl.AddText(font_, 13, {10, 10}, IM_COL32_WHITE, "HHHH"); });
    // The letters' box: white where a stroke is, black between the strokes (a channel read
    // wrongly would give a solid block or nothing).
    ImVec2 size = font_->CalcTextSizeA(13, 1e9f, 0, "HHHH");
    int white = 0, black = 0, other = 0;
    for (int y = 10; y < 10 + int(size.y); ++y)
        for (int x = 10; x < 10 + int(size.x); ++x) {
            Rgb p = At(x, y);
            p == kWhite ? ++white : p == kBlack ? ++black : ++other;
        }
    EXPECT_GT(white, 4 * 10) << "four H of two strokes and a bar each";
    EXPECT_GT(black, white) << "more gap than stroke in an H";
    EXPECT_EQ(At(5, 5), kBlack) << "nothing outside the letters";
    EXPECT_EQ(At(10 + int(size.x) + 5, 15), kBlack);
}

TEST_F(DrawListRendererTest, AClipRectCutsWhereImGuiCountsFromTheTop) {
    Frame([&](ImDrawList& dl) {
        dl.PushClipRect({0, 0}, {50, 30});
        dl.AddRectFilled({20, 20}, {80, 60}, IM_COL32(255, 0, 0, 255));
        dl.PopClipRect();
        dl.AddRectFilled({120, 70}, {140, 90}, IM_COL32(0, 0, 255, 255));  // unclipped, low
    });
    const struct {
        int x, y;
        Rgb want;
        const char* where;
    } cases[] = {
        {30, 25, kRed, "inside the rectangle and the clip"},
        {60, 25, kBlack, "right of the clip"},
        {30, 40, kBlack, "below the clip"},
        {10, 10, kBlack, "inside the clip, outside the rectangle"},
        {130, 80, kBlue, "the unclipped one near the bottom"},
        {130, 20, kBlack, "where a y drawn upside down would put it"},
    };
    for (const auto& c : cases) EXPECT_EQ(At(c.x, c.y), c.want) << c.where;
}

TEST_F(DrawListRendererTest, AListPast64kVerticesGoesOnFromItsNextFirstVertex) {
    constexpr int kRects = 17000;  // four vertices each: 68,000, past 16-bit indices
    Frame([&](ImDrawList& dl) {
        for (int i = 0; i < kRects - 1; ++i)
            dl.AddRectFilled({190, 90}, {192, 92}, IM_COL32(0, 0, 255, 255));
        dl.AddRectFilled({10, 10}, {20, 20}, IM_COL32(0, 255, 0, 255));
    });
    ASSERT_GT(ImGui::GetDrawData()->TotalVtxCount, 65536);
    EXPECT_EQ(At(15, 15), kGreen) << "the last rectangle, from vertices past 64k";
    EXPECT_EQ(At(191, 91), kBlue);
    EXPECT_EQ(At(100, 50), kBlack) << "no triangle made of wrapped indices";
}

}  // namespace
