/*
 * Places widgets on the screen and turns presses on controls into operations of components that
 * the data names. A widget's rectangle is worked out afresh on each request, from its canvas down
 * through its parents, and a button tests the release point against it. Bindings are loaded by
 * SerializeBindings and run by CallBindings, which both a button's click and an input field's
 * submit go through. The Serialize methods hand each stored field to the archive under a fixed
 * name, so those names are part of the data format.
 */
#include "platform/ui.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "platform/audio.hpp"
#include "platform/engine.hpp"
#include "platform/float_math.hpp"
#include "platform/input.hpp"
#include "platform/log.hpp"

namespace hr {

void RectTransform::Serialize(Archive& a) {
    a("anchorMin", anchorMin);
    a("anchorMax", anchorMax);
    a("pivot", pivot);
    a("anchoredPosition", anchoredPosition);
    a("sizeDelta", sizeDelta);
}

void Canvas::Serialize(Archive& a) {
    a("renderMode", renderMode);
    a("sortingOrder", sortingOrder);
    a("worldScale", worldScale);
}

void Graphic::Serialize(Archive& a) {
    a("color", color);
    a("raycastTarget", raycastTarget);
}

void Image::Serialize(Archive& a) {
    Graphic::Serialize(a);
    a("sprite", sprite);
    // Stored as "imageType" although the field is `type`; data is matched by this name.
    a("imageType", type);
    a("fillMethod", fillMethod);
    a("fillAmount", fillAmount);
    a("cornerRadius", cornerRadius);
}

void Text::Serialize(Archive& a) {
    Graphic::Serialize(a);
    a("text", text);
    a("fontSize", fontSize);
    a("alignment", alignment);
    a("bold", bold);
}

Canvas* CanvasOf(const GameObject& object) {
    // The search starts at the object itself and the nearest canvas wins, so a canvas nested in
    // another hides the outer one.
    for (const GameObject* o = &object; o; o = o->parent())
        if (auto c = o->GetComponent<Canvas>()) return c;
    return nullptr;
}

namespace {
// An object's own turn about the screen's axis, degrees counter-clockwise.
float OwnTurn(const GameObject& o) {
    // Turns the unit vector pointing right and measures where it ends up: a quarter turn sends (1,
    // 0) to (0, 1), which gives 90.
    Vec3 v = o.localRotation * Vec3::Right();
    // A turn of almost nothing becomes exactly 0, so that Place skips the rotation of the children
    // altogether.
    if (std::abs(v.y) < 1e-7f && v.x > 0) return 0;
    return Atan2(v.y, v.x) * 180.0f / 3.14159265358979f;
}

// The rectangle and the summed turn of the object and its parents. A turned widget carries its
// children round its pivot (the fortune wheel's pieces); its own rectangle stays upright.
bool Place(const GameObject& object, Rect& out, float& turn) {
    auto* rt = object.GetComponent<RectTransform>();
    Canvas* own = object.GetComponent<Canvas>();
    // A canvas ends the recursion: it fills the screen, unturned, whatever RectTransform it has
    // itself. Under a world-space canvas the whole chain below reports false.
    if (own) {
        if (own->renderMode != CanvasMode::ScreenSpace) return false;
        out = {0, 0, float(object.engine().screenWidth()), float(object.engine().screenHeight())};
        turn = 0;
        return true;
    }
    // One object without a RectTransform breaks the chain for all the widgets below it, up to the
    // next canvas.
    if (!rt || !object.parent()) return false;
    Rect parent;
    float parentTurn = 0;
    if (!Place(*object.parent(), parent, parentTurn)) return false;
    // Anchors are fractions of the parent. In a parent 800 wide at x = 0, anchors of 0.5 and 0.5
    // meet at 400, so a sizeDelta of 100 is the full width and a middle pivot puts the left edge
    // at 350. Anchors of 0 and 1 stretch instead: a sizeDelta of -20 gives 780.
    Vec2 amin{parent.x + parent.w * rt->anchorMin.x, parent.y + parent.h * rt->anchorMin.y};
    Vec2 amax{parent.x + parent.w * rt->anchorMax.x, parent.y + parent.h * rt->anchorMax.y};
    Vec2 size{amax.x - amin.x + rt->sizeDelta.x, amax.y - amin.y + rt->sizeDelta.y};
    Vec2 pivotPos{amin.x + (amax.x - amin.x) * rt->pivot.x + rt->anchoredPosition.x,
                  amin.y + (amax.y - amin.y) * rt->pivot.y + rt->anchoredPosition.y};
    // The parent's rectangle has already been moved by its own ancestors, so only the offset from
    // its pivot is turned here, by the summed angle. With a parent at 90 degrees, a child 10
    // pixels to the right of the pivot lands 10 pixels above it.
    if (parentTurn != 0) {
        Vec2 centre{parent.x + parent.w / 2, parent.y + parent.h / 2};
        if (auto* prt = object.parent()->GetComponent<RectTransform>())
            centre = {parent.x + parent.w * prt->pivot.x, parent.y + parent.h * prt->pivot.y};
        float a = parentTurn * 3.14159265358979f / 180.0f;
        Vec2 d = pivotPos - centre;
        pivotPos = {centre.x + d.x * Cos(a) - d.y * Sin(a),
                    centre.y + d.x * Sin(a) + d.y * Cos(a)};
    }
    out = {pivotPos.x - size.x * rt->pivot.x, pivotPos.y - size.y * rt->pivot.y, size.x, size.y};
    turn = parentTurn + OwnTurn(object);
    return true;
}
}  // namespace

bool ScreenRectOf(const GameObject& object, Rect& out) {
    float turn = 0;
    return Place(object, out, turn);
}

float ScreenTurnOf(const GameObject& object) {
    Rect r;
    float turn = 0;
    return Place(object, r, turn) ? turn : 0;
}

void SerializeBindings(Archive& a, const char* name, std::vector<MethodBinding>& bindings) {
    // Two parallel lists keep the description in the archive's vocabulary.
    std::string base(name);
    std::vector<Ref<GameObject>> targets;
    std::vector<std::string> methods, arguments;
    bool anyArgument = false;
    for (auto& b : bindings) {
        targets.push_back(b.target);
        methods.push_back(b.method);
        // A missing argument still takes a slot, so that one index fits all three lists.
        arguments.push_back(b.argument.value_or(""));
        anyArgument = anyArgument || b.argument.has_value();
    }
    std::string tName = base + "Targets", mName = base + "Methods", aName = base + "Arguments";
    a(tName.c_str(), targets);
    a(mName.c_str(), methods);
    if (a.IsReading() || anyArgument) a(aName.c_str(), arguments);
    if (a.IsReading()) {
        bindings.clear();
        // The shorter list decides: three targets with two methods give two bindings.
        for (size_t i = 0; i < targets.size() && i < methods.size(); ++i) {
            MethodBinding b{targets[i], methods[i], std::nullopt, {}};
            if (i < arguments.size() && !arguments[i].empty()) b.argument = arguments[i];
            // The path is noted while the target still exists, since it can't be asked for
            // afterwards.
            if (GameObject* t = targets[i].Get()) b.scenePath = "/" + t->Path();
            bindings.push_back(std::move(b));
        }
    }
}

void CallBindings(Engine& engine, const std::vector<MethodBinding>& bindings, const char* context) {
    // A failed binding is logged and the rest still run.
    for (auto& b : bindings) {
        GameObject* t = b.target.Get();
        // A kept control's target went with the scene it was bound in: the same path in the
        // scene loaded since.
        if (!t && !b.scenePath.empty() && engine.activeScene())
            t = engine.activeScene()->Find(b.scenePath);
        if (!t) {
            LogWarning(context, ": the control's target is gone");
            continue;
        }
        // "Type.Method" picks a component by type; a bare name asks every component in turn.
        std::string type, method = b.method;
        if (auto dot = method.find('.'); dot != std::string::npos) {
            type = method.substr(0, dot);
            method = method.substr(dot + 1);
        }
        bool handled = false;
        // Handled on the object itself before its components are asked, so a type prefix has no
        // effect on these two names.
        if (method == "SetActiveTrue" || method == "SetActiveFalse") {
            t->SetActive(method == "SetActiveTrue");
            continue;
        }
        std::vector<Component*> comps;
        for (auto& c : t->components()) comps.push_back(c.get());
        // The first component to accept the operation ends the search; a second one of the same
        // type is not called.
        for (Component* c : comps)
            if (type.empty() || type == c->TypeName())
                if (b.argument ? c->CallMethodWith(method, *b.argument) : c->CallMethod(method)) {
                    handled = true;
                    break;
                }
        if (!handled)
            LogWarning(context, ": no component of '", t->Path(), "' has the operation '", b.method,
                       "'");
    }
}

void Button::Serialize(Archive& a) {
    a("interactable", interactable);
    SerializeBindings(a, "onClick", onClickBindings);
}

void Button::Click() {
    // Checked again here, so a button switched off between press and release does not click.
    if (!interactable || !IsActiveAndEnabled()) return;
    CallBindings(engine(), onClickBindings, gameObject()->name.c_str());
    onClick.Raise();
    // After the click's own work, so the sound toggle's press is heard once it turns sound on.
    engine().audio().Play(Audio::kClickSound);
}

void Button::OnPointerDown(const PointerEventPtr&) {
    pressed_ = interactable;
}

void Button::OnPointerUp(const PointerEventPtr& e) {
    // Cleared before the click runs and also when the release falls outside, so no press is left
    // over for a later release.
    bool wasPressed = pressed_;
    pressed_ = false;
    if (!wasPressed) return;
    Rect r;
    if (ScreenRectOf(*gameObject(), r) && r.Contains(e->position)) Click();
}

void Slider::SetValue(float v) {
    // std::clamp needs minValue to be no greater than maxValue.
    value = std::clamp(v, minValue, maxValue);
}

void Slider::Serialize(Archive& a) {
    a("minValue", minValue);
    a("maxValue", maxValue);
    a("value", value);
    a("interactable", interactable);
}

void Dropdown::SetValue(int v) {
    // With no options the upper bound would be -1, below the lower one, which std::clamp does not
    // allow.
    if (options.empty()) return;
    v = std::clamp(v, 0, int(options.size()) - 1);
    // Subscribers hear only real changes: with three options and 2 chosen, asking for 7 clamps to
    // 2 and raises nothing.
    if (v == value) return;
    value = v;
    onValueChanged.Raise(v);
}

void Dropdown::Serialize(Archive& a) {
    a("options", options);
    a("value", value);
}

void InputField::SetText(const std::string& t) {
    // The limit counts bytes, and 0 or less means none: a limit of 3 keeps "hel" of "hello".
    text = characterLimit > 0 && int(t.size()) > characterLimit
               ? t.substr(0, size_t(characterLimit))
               : t;
}

void InputField::Serialize(Archive& a) {
    a("text", text);
    a("placeholder", placeholder);
    a("characterLimit", characterLimit);
    SerializeBindings(a, "onSubmit", onSubmitBindings);
}

void InputField::Submit() {
    if (!IsActiveAndEnabled()) return;
    CallBindings(engine(), onSubmitBindings, gameObject()->name.c_str());
}

void InputField::OnPointerDown(const PointerEventPtr&) {
    focused = true;
}

}  // namespace hr
