#pragma once
#include "platform/component.hpp"
#include "platform/math.hpp"

namespace hr {

class HealthTextSpawner;

// Sits on a building's text canvas and, once the camera is known, slides the canvas over the
// street until every "+1" / "-1" it can spawn, from where it appears to the top of its rise,
// stays inside a screen rectangle: on screen and below the top bar, for buildings at the edge.
class HealthTextArea : public Component {
    HR_COMPONENT(HealthTextArea)
public:
    void Start() override;
    void Serialize(Archive& a) override;

    Ref<HealthTextSpawner> _spawner;
    Vec2 _screenMin{16, 60};  // screen pixels from the lower left
    Vec2 _screenMax{524, 870};
    float _textHalfWidth = 24;  // half a two-letter text, in pixels at the text's depth
};

}  // namespace hr
