#pragma once
// What the window adds to the engine's widgets: a dropdown's list opens on a press and picks on
// the next one; an interactable slider follows the pointer; a text input that has focus takes
// the keyboard. Everything else goes to the engine untouched.
#include <string>
#include <vector>

#include "platform/object.hpp"
#include "platform/ui.hpp"

namespace hr {
class Engine;
}

namespace hr::screen {

enum class EditKey { Backspace, Submit, Cancel };

class WidgetInput {
public:
    // Logical pixels (lower left, y up). True when the press or drag was for a widget of ours;
    // the engine must not see it then.
    bool Press(Engine& engine, int pointer, Vec2 at);
    bool Move(Engine& engine, int pointer, Vec2 at);
    bool Release(Engine& engine, int pointer, Vec2 at);

    // Typed text (UTF-8) and editing keys go to the focused text input.
    void Type(Engine& engine, const std::string& utf8);
    void Edit(Engine& engine, EditKey key);
    // The text input that has the keyboard now, or null.
    InputField* Focused(Engine& engine) const;

    Dropdown* openDropdown() const { return open_.Get(); }
    // An open list's rows, one per option, under (or above, near the bottom) the dropdown.
    static std::vector<Rect> ListRows(const Rect& box, size_t count);

private:
    void Unfocus(InputField& field);
    Ref<Dropdown> open_;
    Ref<Slider> dragging_;
    int dragPointer_ = -1;
};

// The slider's value for a pointer at `at` over its rectangle.
float SliderValueAt(const Slider& slider, const Rect& rect, Vec2 at);

}  // namespace hr::screen
