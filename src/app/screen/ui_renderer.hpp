#pragma once
// The picture's top layer, drawn through Dear ImGui's draw lists: the faces over the units'
// heads, world-space texts (the "+1" / "-1" over the houses), and the screen-space widgets
// (texts, images with their fill, buttons, sliders, dropdowns, text inputs), the coins of a win
// on their way to the coin count, and over all of them the test advert while one is shown. Each
// picture also keeps a list of what it drew of the interface (DrawnBox): every text's measured box
// and every control's rectangle as drawn, and the opaque images laid over them, so that a check can
// tell what covers what on the screen.
#include <array>
#include <string>
#include <vector>

#include "platform/ui.hpp"

#include "app/screen/draw_list_renderer.hpp"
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

// One thing the interface drew, in logical pixels (lower left, y up), clipped as drawn.
struct DrawnBox {
    enum class Kind {
        Text,     // a text's letters: the box of its lines as measured in its font
        Control,  // a button, slider, dropdown or text input
        Cover,    // an opaque image: what was drawn before beneath it is hidden
    };
    Kind kind = Kind::Text;
    std::string path;  // the drawing object's path in the scene ("UI/Menu/Play/Label")
    std::string text;  // a text's words
    Rect rect;
};

class UiRenderer {
public:
    UiRenderer() = default;
    ~UiRenderer();
    UiRenderer(const UiRenderer&) = delete;
    UiRenderer& operator=(const UiRenderer&) = delete;

    // Makes the ImGui context, loads the fonts and makes what draws the lists; false with a reason.
    // The fonts are made for `scale` drawable pixels per logical pixel (2 on a high-DPI screen).
    // `warning` says so when the shipped font is missing and a plain one stands in.
    bool Init(float scale, std::string& error, std::string& warning);
    void Draw(Engine& engine, const View& view, const WidgetInput& widgets, double realSeconds);
    // The last picture's texts, controls and covers, in drawing order.
    const std::vector<DrawnBox>& drawn() const { return drawn_; }

private:
    struct Pass;
    void DrawFaces(Pass& p);
    void DrawWorldTexts(Pass& p);
    void DrawScreen(Pass& p);
    void DrawAdvert(Pass& p);
    void DrawWatch(Pass& p);
    void DrawCoinFlights(Pass& p);
    void DrawObject(Pass& p, GameObject& o, float dim);
    void DrawGlow(Pass& p, const float r[4], float loops, float dim);
    void DrawImage(Pass& p, const Image& image, float rect[4], float tint, float dim);
    // Gives the drawn lines' box in drawable pixels (x0, y0, x1, y1; empty for no text).
    std::array<float, 4> DrawLabel(Pass& p, const std::string& text, float rect[4], float px,
                                   int align, unsigned colour, bool bold, bool outline);
    void Record(Pass& p, DrawnBox::Kind kind, const GameObject& o, std::array<float, 4> box,
                std::string text = {});
    ImFont* FontFor(float px, bool bold) const;

    bool ready_ = false;
    DrawListRenderer lists_;
    std::vector<DrawnBox> drawn_;
    ImFont* regular_[3] = {};
    ImFont* bold_[3] = {};
    float sizes_[3] = {20, 40, 80};
};

}  // namespace hr::screen
