/*
 * The first instance to wake claims the static reference and initialises analytics; later ones
 * skip that while it is set.
 */
#include "shell/analytics_initializer.hpp"

#include "platform/analytics.hpp"
#include "platform/engine.hpp"

namespace hr {

void AnalyticsInitializer::Awake() {
    if (!Instance) {
        Instance = this;
        Analytics::Of(engine()).Initialize();
    }
    engine().DontDestroyOnLoad(gameObject());
}

}  // namespace hr
