/*
 * Routes pointer and key input to dropdowns, sliders and text fields. Press settles an open list
 * first, then ends an edit the press falls outside of, then tries dropdowns before sliders; false
 * means no widget here took it. A slider taken by Press stays bound to that pointer through Move
 * until Release, while Type and Edit look up the focused field afresh on each call.
 */
#include "app/screen/widget_input.hpp"

#include <algorithm>

#include "platform/engine.hpp"
#include "platform/input.hpp"

namespace hr::screen {

namespace {

// Walks up from the hit object, so a hit on a widget's child counts as the widget; a null hit is
// within nothing.
bool IsWithin(const GameObject* hit, const GameObject& widget) {
    for (const GameObject* o = hit; o; o = o->parent())
        if (o == &widget) return true;
    return false;
}

// True when nothing drawn over the widget takes the point first.
bool Reaches(Engine& engine, const GameObject& widget, Vec2 at) {
    GameObject* hit = engine.input().HitTest(at);
    return !hit || IsWithin(hit, widget);
}

}  // namespace

// Row i is option i, with row 0 on top either way. Three rows 40 high below a box at y = 100 would
// reach -20, so they go above it, at y = 220, 180 and 140.
std::vector<Rect> WidgetInput::ListRows(const Rect& box, size_t count) {
    std::vector<Rect> rows;
    float h = std::max(box.h, 36.0f);
    // Below the box unless that runs off the bottom of the screen.
    bool above = box.y - h * float(count) < 0;
    for (size_t i = 0; i < count; ++i) {
        float y = above ? box.y + box.h + h * float(count - 1 - i) : box.y - h * float(i + 1);
        rows.push_back({box.x, y, box.w, h});
    }
    return rows;
}

// Left of the box gives minValue and right of it maxValue, so a drag may leave the slider. A zero
// width gives minValue.
float SliderValueAt(const Slider& s, const Rect& r, Vec2 at) {
    float t = r.w > 0 ? std::clamp((at.x - r.x) / r.w, 0.0f, 1.0f) : 0;
    return s.minValue + (s.maxValue - s.minValue) * t;
}

InputField* WidgetInput::Focused(Engine& engine) const {
    for (InputField* f : engine.FindObjectsOfType<InputField>())
        if (f->focused && f->IsActiveAndEnabled()) return f;
    return nullptr;
}

// Clears the flag first, so onEndEdit's handlers find the field already unfocused.
void WidgetInput::Unfocus(InputField& field) {
    field.focused = false;
    field.onEndEdit.Raise(field.text);
}

bool WidgetInput::Press(Engine& engine, int pointer, Vec2 at) {
    if (Dropdown* d = open_.Get()) {
        open_.Reset();
        Rect box;
        if (d->IsActiveAndEnabled() && ScreenRectOf(*d->gameObject(), box)) {
            auto rows = ListRows(box, d->options.size());
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i].Contains(at)) d->SetValue(int(i));
        }
        return true;  // a press while a list is open only closes it
    }
    // A press away from the text being edited ends the edit.
    if (InputField* f = Focused(engine)) {
        GameObject* hit = engine.input().HitTest(at);
        // A hit on nothing ends the edit too, and the press then goes on to the widgets below.
        if (!IsWithin(hit, *f->gameObject())) Unfocus(*f);
    }
    for (Dropdown* d : engine.FindObjectsOfType<Dropdown>()) {
        Rect box;
        if (!d->IsActiveAndEnabled() || d->options.empty() || !ScreenRectOf(*d->gameObject(), box))
            continue;
        if (box.Contains(at) && Reaches(engine, *d->gameObject(), at)) {
            open_.Reset(d);
            return true;
        }
    }
    for (Slider* s : engine.FindObjectsOfType<Slider>()) {
        Rect r;
        if (!s->interactable || !s->IsActiveAndEnabled() || !ScreenRectOf(*s->gameObject(), r))
            continue;
        if (r.Contains(at) && Reaches(engine, *s->gameObject(), at)) {
            dragging_.Reset(s);
            dragPointer_ = pointer;
            s->SetValue(SliderValueAt(*s, r, at));
            return true;
        }
    }
    return false;
}

bool WidgetInput::Move(Engine&, int pointer, Vec2 at) {
    Slider* s = dragging_.Get();
    if (!s || pointer != dragPointer_) return false;
    Rect r;
    if (ScreenRectOf(*s->gameObject(), r)) s->SetValue(SliderValueAt(*s, r, at));
    return true;
}

bool WidgetInput::Release(Engine& engine, int pointer, Vec2 at) {
    if (!dragging_ || pointer != dragPointer_) return false;
    // Move needs dragging_ still set, so the last value is taken before the reset.
    Move(engine, pointer, at);
    dragging_.Reset();
    dragPointer_ = -1;
    return true;
}

void WidgetInput::Type(Engine& engine, const std::string& utf8) {
    if (InputField* f = Focused(engine)) f->SetText(f->text + utf8);
}

void WidgetInput::Edit(Engine& engine, EditKey key) {
    InputField* f = Focused(engine);
    if (!f) return;
    switch (key) {
        case EditKey::Backspace: {
            std::string t = f->text;
            // Drop one whole character, not one byte of it.
            while (!t.empty() && (static_cast<unsigned char>(t.back()) & 0xC0) == 0x80)
                t.pop_back();
            // The loop dropped the trailing UTF-8 continuation bytes; this takes the lead byte or
            // a lone ASCII one: for C3 A9, A9 goes there and C3 here.
            if (!t.empty()) t.pop_back();
            f->SetText(t);
            break;
        }
        case EditKey::Submit:
            // onEndEdit is raised before Submit runs.
            Unfocus(*f);
            f->Submit();
            break;
        case EditKey::Cancel:
            Unfocus(*f);
            break;
    }
}

}  // namespace hr::screen
