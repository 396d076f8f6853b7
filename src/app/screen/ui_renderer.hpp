#pragma once
// The picture's top layer, drawn through Dear ImGui's draw lists: the faces over the units'
// heads, world-space texts (the "+1" / "-1" over the houses), and the screen-space widgets
// (texts, images with their fill, buttons, sliders, dropdowns, text inputs), and over all of them
// the test advert while one is shown.
#include <string>

#include "app/screen/view.hpp"

struct ImDrawList;
struct ImFont;

namespace hr {
class Engine;
class GameObject;
class Text;
class Image;
}  // namespace hr

namespace hr::screen {

class WidgetInput;

class UiRenderer {
public:
    UiRenderer() = default;
    ~UiRenderer();
    UiRenderer(const UiRenderer&) = delete;
    UiRenderer& operator=(const UiRenderer&) = delete;

    // Makes the ImGui context, loads the fonts and the GL backend; false with a reason.
    // The fonts are made for `scale` drawable pixels per logical pixel (2 on a high-DPI screen).
    // `warning` says so when the shipped font is missing and a plain one stands in.
    bool Init(float scale, std::string& error, std::string& warning);
    void Draw(Engine& engine, const View& view, const WidgetInput& widgets, double realSeconds);

private:
    struct Pass;
    void DrawFaces(Pass& p);
    void DrawWorldTexts(Pass& p);
    void DrawScreen(Pass& p);
    void DrawAdvert(Pass& p);
    void DrawWatch(Pass& p);
    void DrawObject(Pass& p, GameObject& o, float dim);
    void DrawGlow(Pass& p, const float r[4], float loops, float dim);
    void DrawImage(Pass& p, const Image& image, float rect[4], float tint, float dim);
    void DrawLabel(Pass& p, const std::string& text, float rect[4], float px, int align,
                   unsigned colour, bool bold, bool outline);
    ImFont* FontFor(float px, bool bold) const;

    bool ready_ = false;
    ImFont* regular_[3] = {};
    ImFont* bold_[3] = {};
    float sizes_[3] = {20, 40, 80};
};

}  // namespace hr::screen
