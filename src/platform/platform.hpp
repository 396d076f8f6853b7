#pragma once
// Everything the game's components rely on from the engine.
#include "platform/animation.hpp"
#include "platform/audio.hpp"
#include "platform/component.hpp"
#include "platform/engine.hpp"
#include "platform/event.hpp"
#include "platform/input.hpp"
#include "platform/layers.hpp"
#include "platform/log.hpp"
#include "platform/navigation.hpp"
#include "platform/particles.hpp"
#include "platform/physics.hpp"
#include "platform/physics_2d.hpp"
#include "platform/preferences.hpp"
#include "platform/random.hpp"
#include "platform/render.hpp"
#include "platform/tween.hpp"
#include "platform/ui.hpp"
#include "platform/url_opener.hpp"

namespace hr {
// Registers the engine's own components (widgets, renderers, cameras, particles, ...).
void RegisterPlatformComponents(ComponentRegistry& registry);
}  // namespace hr
