#include "platform/platform.hpp"

namespace hr {

void RegisterPlatformComponents(ComponentRegistry& r) {
    r.Register<RectTransform>();
    r.Register<Canvas>();
    r.Register<Image>();
    r.Register<Text>();
    r.Register<Button>();
    r.Register<Slider>();
    r.Register<Dropdown>();
    r.Register<InputField>();
    r.Register<Renderer>();
    r.Register<Camera>();
    r.Register<ParticleSystem>();
}

}  // namespace hr
