#pragma once
// The user-interface widget model: plain components that the game changes and the renderer
// draws. Screen positions are pixels from the lower left corner, y up.
#include <optional>
#include <string>
#include <vector>

#include "platform/component.hpp"
#include "platform/event.hpp"

namespace hr {

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
    bool Contains(Vec2 p) const { return p.x >= x && p.x <= x + w && p.y >= y && p.y <= y + h; }
    Vec2 Center() const { return {x + w / 2, y + h / 2}; }
};

// Placement of a widget in its parent's rectangle (the canvas is the whole screen).
class RectTransform : public Component {
    HR_COMPONENT(RectTransform)
public:
    Vec2 anchorMin{0.5f, 0.5f};
    Vec2 anchorMax{0.5f, 0.5f};
    Vec2 pivot{0.5f, 0.5f};
    Vec2 anchoredPosition;
    Vec2 sizeDelta{100, 100};
    void Serialize(Archive& a) override;
};

enum class CanvasMode { ScreenSpace = 0, WorldSpace = 1 };

class Canvas final : public Component {
    HR_COMPONENT(Canvas)
public:
    CanvasMode renderMode = CanvasMode::ScreenSpace;
    int sortingOrder = 0;
    float worldScale = 0.01f;  // world units per canvas pixel, world-space canvases
    void Serialize(Archive& a) override;
};

// Screen rectangle of a widget object (walks up to its canvas); false outside a screen canvas.
// A turned widget (its rotation about z) moves its children round its pivot; every rectangle
// stays upright.
bool ScreenRectOf(const GameObject& object, Rect& out);
// The summed turn of a widget and its parents, degrees counter-clockwise (0 off a screen canvas).
float ScreenTurnOf(const GameObject& object);
// The canvas an object draws on, or null.
Canvas* CanvasOf(const GameObject& object);

// Its object's children are drawn only inside the object's rectangle, and take no press outside.
class RectMask : public Component {
    HR_COMPONENT(RectMask)
};

class Graphic : public Component {
public:
    Color color{1, 1, 1, 1};
    bool raycastTarget = true;
    void Serialize(Archive& a) override;
};

enum class ImageType { Simple = 0, Filled = 1 };
enum class FillMethod { Horizontal = 0, Vertical = 1, Radial360 = 2 };

class Image : public Graphic {
    HR_COMPONENT(Image)
public:
    std::string sprite;  // name of the sprite; empty draws a plain rectangle
    ImageType type = ImageType::Simple;
    FillMethod fillMethod = FillMethod::Horizontal;
    float fillAmount = 1;
    float cornerRadius = 0;
    void Serialize(Archive& a) override;
};

enum class TextAnchor { Left = 0, Center = 1, Right = 2 };

// A text label; under a world-space canvas it is a 3D text.
class Text : public Graphic {
    HR_COMPONENT(Text)
public:
    std::string text;
    float fontSize = 24;
    TextAnchor alignment = TextAnchor::Center;
    bool bold = false;
    Text() { raycastTarget = false; }
    void Serialize(Archive& a) override;
};

// A control bound in data to operations of components: {"target": path, "method": "Play"}.
struct MethodBinding {
    Ref<GameObject> target;
    std::string method;
    std::optional<std::string> argument;  // for operations that take a text
    // The target's path from its scene's root ("/UI/Tournament"): a control kept across scene
    // loads finds the reloaded scene's object by it once the bound one is gone.
    std::string scenePath;
};

// Binds a list of MethodBinding from data: "onClickTargets", "onClickMethods" and, for
// operations that take a text, "onClickArguments" (an empty entry: no argument).
void SerializeBindings(Archive& a, const char* name, std::vector<MethodBinding>& bindings);
void CallBindings(Engine& engine, const std::vector<MethodBinding>& bindings, const char* context);

class Button : public Component {
    HR_COMPONENT(Button)
public:
    bool interactable = true;
    Event<> onClick;
    std::vector<MethodBinding> onClickBindings;
    // A click: the data bindings first, then code subscribers. Ignored while not interactable.
    void Click();
    bool pressed() const { return pressed_; }
    void Serialize(Archive& a) override;
    void OnPointerDown(const PointerEventPtr& e) override;
    void OnPointerUp(const PointerEventPtr& e) override;
    bool WantsPointer() const override { return true; }

private:
    bool pressed_ = false;
};

class Slider : public Component {
    HR_COMPONENT(Slider)
public:
    float minValue = 0, maxValue = 1, value = 1;
    bool interactable = false;
    void SetValue(float v);
    void Serialize(Archive& a) override;
};

class Dropdown : public Component {
    HR_COMPONENT(Dropdown)
public:
    std::vector<std::string> options;
    int value = 0;
    Event<int> onValueChanged;
    void SetValue(int v);
    void Serialize(Archive& a) override;
};

class InputField : public Component {
    HR_COMPONENT(InputField)
public:
    std::string text;
    std::string placeholder;
    int characterLimit = 0;
    bool focused = false;
    Event<const std::string&> onEndEdit;
    // Enter hands the text in, as the form's own confirm control would (bound in data:
    // "onSubmitTargets", "onSubmitMethods"); the edit has ended by then.
    std::vector<MethodBinding> onSubmitBindings;
    void Submit();
    void SetText(const std::string& t);
    void Serialize(Archive& a) override;
    void OnPointerDown(const PointerEventPtr& e) override;
    bool WantsPointer() const override { return true; }
};

}  // namespace hr
