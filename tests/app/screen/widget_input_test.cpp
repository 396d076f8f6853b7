// What the window does for the widgets the engine leaves to it: a dropdown's list, dragging an
// interactable slider, typing into the text input that has focus.
#include <gtest/gtest.h>

#include "app/screen/widget_input.hpp"
#include "platform/engine.hpp"
#include "platform/input.hpp"
#include "platform/ui.hpp"

using namespace hr;
using namespace hr::screen;

namespace {

// A 540 x 960 screen canvas and widgets placed by their centre and size.
struct Screen {
    Engine engine;
    GameObject* canvas;
    Screen() {
        canvas = engine.CreateObject("Canvas");
        canvas->AddComponent<Canvas>();
    }
    GameObject* Place(const char* name, Vec2 centre, Vec2 size, GameObject* parent = nullptr) {
        // Widgets go straight onto the canvas unless a parent is named.
        GameObject* o = engine.CreateObject(name, parent ? parent : canvas);
        auto* rt = o->AddComponent<RectTransform>();
        // Both anchors sit at the parent's lower-left corner, so on the canvas the position is in
        // the same coordinates as the presses.
        rt->anchorMin = rt->anchorMax = {0, 0};
        rt->anchoredPosition = centre;
        rt->sizeDelta = size;
        return o;
    }
};

}  // namespace

// Covers both ways a list closes: a press on a row, which sets the value and reports it, and a
// press off the list, which changes nothing.
TEST(WidgetInputTest, DropdownOpensOnAPressAndTheNextPressPicks) {
    Screen s;
    GameObject* o = s.Place("Region", {270, 500}, {300, 50});
    o->AddComponent<Image>();
    auto* d = o->AddComponent<Dropdown>();
    d->options = {"Europe", "Asia", "Americas"};
    std::vector<int> changes;
    auto sub = d->onValueChanged.Subscribe([&](int v) { changes.push_back(v); });
    WidgetInput w;

    EXPECT_FALSE(w.Press(s.engine, 0, {270, 800})) << "a press elsewhere is the engine's";
    ASSERT_TRUE(w.Press(s.engine, 0, {270, 500}));
    ASSERT_EQ(w.openDropdown(), d);
    // The dropdown's own rectangle, from its centre and size: 270 - 300 / 2 = 120 and 500 - 50 / 2
    // = 475. The rows come from the same function the widget code offers, so the test need not
    // know their height.
    auto rows = WidgetInput::ListRows({120, 475, 300, 50}, 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(w.Press(s.engine, 0, rows[2].Center()));
    EXPECT_EQ(d->value, 2);
    EXPECT_EQ(w.openDropdown(), nullptr);
    // One report for one pick; opening the list reported nothing.
    EXPECT_EQ(changes, std::vector<int>{2});

    ASSERT_TRUE(w.Press(s.engine, 0, {270, 500}));
    // With the list open, even a press far from it counts as taken, unlike the press elsewhere at
    // the start, when it was closed.
    EXPECT_TRUE(w.Press(s.engine, 0, {20, 20}))
        << "a press off the list closes it and goes nowhere else";
    EXPECT_EQ(d->value, 2);
    EXPECT_EQ(w.openDropdown(), nullptr);
}

TEST(WidgetInputTest, DropdownUnderAWindowOrNearTheBottomBehavesAsItLooks) {
    Screen s;
    GameObject* low = s.Place("Low", {270, 60}, {300, 50});
    low->AddComponent<Image>();
    auto* d = low->AddComponent<Dropdown>();
    d->options = {"a", "b", "c"};
    auto rows = WidgetInput::ListRows({120, 35, 300, 50}, 3);
    // The dropdown's lower edge is at 60 - 25 = 35, and y counts upwards, so a larger y means the
    // row lies above that edge.
    EXPECT_GT(rows[2].y, 35) << "a list that would leave the screen opens upwards";

    WidgetInput w;
    // Created after the dropdown on the same canvas, so it is drawn on top; it spans y -40 to 160
    // and hides the dropdown entirely.
    GameObject* cover = s.Place("Window", {270, 60}, {540, 200});
    cover->AddComponent<Image>();
    EXPECT_FALSE(w.Press(s.engine, 0, {270, 60}))
        << "a window drawn over the dropdown takes the press";
    cover->SetActive(false);
    // The same press is taken once the cover is hidden, so it was the cover that blocked it.
    EXPECT_TRUE(w.Press(s.engine, 0, {270, 60}));
}

// The track runs from x 270 - 200 = 70 to 470, and the value follows the pointer's place along it,
// held within the minimum and maximum.
TEST(WidgetInputTest, InteractableSliderFollowsItsPointerOnly) {
    Screen s;
    GameObject* o = s.Place("Volume", {270, 300}, {400, 40});
    auto* sl = o->AddComponent<Slider>();
    sl->minValue = 0;
    sl->maxValue = 10;
    sl->value = 5;
    WidgetInput w;

    sl->interactable = false;
    EXPECT_FALSE(w.Press(s.engine, 0, {170, 300}));
    EXPECT_FLOAT_EQ(sl->value, 5);

    sl->interactable = true;
    // Pressing moves the value at once: (170 - 70) / 400 = 0.25 of the range 0 to 10, which is
    // 2.5. It also ties the drag to pointer 3.
    ASSERT_TRUE(w.Press(s.engine, 3, {170, 300}));
    EXPECT_FLOAT_EQ(sl->value, 2.5f);
    EXPECT_FALSE(w.Move(s.engine, 4, {470, 300})) << "another finger does not drag it";
    EXPECT_TRUE(w.Move(s.engine, 3, {900, 300}));
    EXPECT_FLOAT_EQ(sl->value, 10) << "past the end holds at the maximum";
    // Letting go applies the last position too: x 70 is the track's left end, hence 0.
    EXPECT_TRUE(w.Release(s.engine, 3, {70, 300}));
    EXPECT_FLOAT_EQ(sl->value, 0);
    EXPECT_FALSE(w.Move(s.engine, 3, {270, 300})) << "released: no more dragging";
}

TEST(WidgetInputTest, FocusedTextInputTakesTypingUntilSubmittedOrPressedAway) {
    Screen s;
    GameObject* o = s.Place("Name", {270, 400}, {300, 60});
    o->AddComponent<Image>();
    auto* f = o->AddComponent<InputField>();
    f->characterLimit = 6;
    std::vector<std::string> ended;
    auto sub = f->onEndEdit.Subscribe([&](const std::string& t) { ended.push_back(t); });
    WidgetInput w;

    w.Type(s.engine, "lost");
    EXPECT_EQ(f->text, "") << "no focus, no typing";

    // Focus comes from the engine here, not from WidgetInput, so the press and lift need the step
    // below before the field can be asked for.
    s.engine.input().PointerDown(0, {270, 400});  // the engine gives it focus
    s.engine.input().PointerUp(0, {270, 400});
    s.engine.Step(1.0 / 60);
    ASSERT_EQ(w.Focused(s.engine), f);
    w.Type(s.engine, "Zo");
    w.Type(s.engine, "\xC3\xA9");  // é, two bytes
    EXPECT_EQ(f->text, "Zo\xC3\xA9");
    w.Edit(s.engine, EditKey::Backspace);
    EXPECT_EQ(f->text, "Zo") << "backspace takes a whole character";
    // Two characters are already there, so four of the new ones fit under the limit of 6: "e lo".
    // The rest is cut off, not the whole text refused.
    w.Type(s.engine, "e long name");
    EXPECT_EQ(f->text, "Zoe lo") << "the character limit holds";
    w.Edit(s.engine, EditKey::Submit);
    EXPECT_EQ(w.Focused(s.engine), nullptr);
    // One report for the whole edit, with the final text; typing and backspace did not report.
    EXPECT_EQ(ended, std::vector<std::string>{"Zoe lo"});

    f->focused = true;
    // The field spans y 370 to 430, so 390 is on it and the edit goes on.
    EXPECT_FALSE(w.Press(s.engine, 0, {270, 390}))
        << "a press on the field itself goes to the engine";
    EXPECT_EQ(w.Focused(s.engine), f);
    // The press ends the edit yet is still passed on to the engine, whereas a press off an open
    // dropdown list is taken.
    EXPECT_FALSE(w.Press(s.engine, 0, {270, 800}));
    EXPECT_EQ(w.Focused(s.engine), nullptr) << "a press elsewhere ends the edit";
    EXPECT_EQ(ended.size(), 2u);
}

// Both keys report the end of the edit, but Enter alone also runs the field's submit bindings.
TEST(WidgetInputTest, EnterHandsTheTextInAndEscapeOnlyEndsTheEdit) {
    Screen s;
    GameObject* form = s.Place("Form", {270, 400}, {400, 300});
    GameObject* o = s.Place("Name", {270, 400}, {300, 60}, form);
    o->AddComponent<Image>();
    auto* f = o->AddComponent<InputField>();
    // The form's confirm, as a binding in data: here it closes the form.
    f->onSubmitBindings.push_back({Ref<GameObject>(form), "SetActiveFalse", std::nullopt, {}});
    int ended = 0;
    auto sub = f->onEndEdit.Subscribe([&](const std::string&) { ++ended; });
    WidgetInput w;

    f->focused = true;
    w.Edit(s.engine, EditKey::Cancel);
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(form->activeSelf()) << "Escape ends the edit and hands nothing in";
    // The cancel ended the first edit, so the field needs focus again before Enter can act on it.
    f->focused = true;
    w.Edit(s.engine, EditKey::Submit);
    EXPECT_EQ(ended, 2);
    EXPECT_FALSE(form->activeSelf()) << "Enter confirms the form";
}
