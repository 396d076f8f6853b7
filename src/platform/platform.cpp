/*
 * Enters the engine's own component types in the registry the caller passes in, one Register call
 * per type. ScrollList and BackAction have includes of their own because platform.hpp does not
 * list their headers.
 */
#include "platform/platform.hpp"

#include "platform/back_action.hpp"
#include "platform/scroll_list.hpp"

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
    r.Register<RectMask>();
    r.Register<ScrollList>();
    r.Register<BackAction>();
    r.Register<Renderer>();
    r.Register<Camera>();
    r.Register<ParticleSystem>();
    // Collider and Collider2D are abstract, so their concrete shapes are registered instead.
    r.Register<BoxCollider>();
    r.Register<SphereCollider>();
    r.Register<CapsuleCollider>();
    r.Register<Rigidbody>();
    r.Register<BoxCollider2D>();
    r.Register<CircleCollider2D>();
    r.Register<NavMeshSurface>();
    r.Register<NavMeshSource>();
    r.Register<NavMeshObstacle>();
    r.Register<NavMeshAgent>();
    r.Register<Animator>();
}

}  // namespace hr
