/*
 * Shifts a text canvas at start so that its floating texts fall inside a screen rectangle. Each
 * pass projects the eight corners of the space the texts can occupy, frames them on screen with a
 * margin for the text's size, and steps the canvas away from an edge that is crossed. A pass that
 * asks for no step ends the search. Later camera movement is not followed.
 */
#include "firefighting/health_text_area.hpp"

#include <algorithm>

#include "firefighting/building.hpp"
#include "platform/platform.hpp"
#include "platform/render.hpp"

namespace hr {

void HealthTextArea::Serialize(Archive& a) {
    a("_spawner", _spawner);
    a("_screenMin", _screenMin);
    a("_screenMax", _screenMax);
    a("_textHalfWidth", _textHalfWidth);
}

void HealthTextArea::Start() {
    HealthTextSpawner* spawner = _spawner.Get();
    Camera* camera = Camera::main();
    if (!spawner || !camera) return;
    GameObject* canvas = gameObject();
    // The rise is in canvas units; a canvas scaled to 0.5 gives 4 * 0.5 = 2 world units.
    const float rise = HealthTextSpawner::kRise * canvas->lossyScale().y;
    // With at most 200 passes the canvas can travel up to 40 world units along each axis.
    const float step = 0.2f;
    // The camera looks along the street: world X moves a text across the screen, world Z up it.
    for (int i = 0; i < 200; ++i) {
        Vec3 p = canvas->position();
        float left = 1e9f, right = -1e9f, bottom = 1e9f, top = -1e9f;
        for (float dx : {-spawner->_minX, spawner->_minX})
            for (float dz : {-spawner->_minZ, spawner->_minZ})
                for (float dy : {0.0f, rise}) {
                    Vec3 s = camera->WorldToScreenPoint({p.x + dx, p.y + dy, p.z + dz});
                    left = std::min(left, s.x - _textHalfWidth);
                    right = std::max(right, s.x + _textHalfWidth);
                    bottom = std::min(bottom, s.y - _textHalfWidth);
                    top = std::max(top, s.y + _textHalfWidth);
                }
        Vec3 move{};
        if (left < _screenMin.x) move.x += step;
        if (right > _screenMax.x) move.x -= step;
        if (top > _screenMax.y) move.z -= step;
        if (bottom < _screenMin.y) move.z += step;
        if (move.x == 0 && move.z == 0) return;
        canvas->SetPosition(p + move);
    }
    LogWarning(canvas->Path(), ": the floating texts cannot be kept inside the screen");
}

}  // namespace hr
