/*
 * Looks up the engine's backend client for a component and, where there is none, queues the
 * failure instead of reporting it inside the call.
 */
#include "backend/backend_access.hpp"

#include "platform/component.hpp"
#include "platform/log.hpp"

namespace hr {

BackendClient* BackendOf(Component& caller, const BackendClient::Failure& onError) {
    Engine& engine = caller.engine();
    if (BackendClient* client = BackendClient::Of(engine)) return client;
    LogWarning("backend: no backend client in this game; '", caller.TypeName(), "' gets no answer");
    // Held weakly because the caller may be gone before the queued step runs.
    std::weak_ptr<ObjectToken> owner = caller.Token();
    engine.Dispatch([owner, onError] {
        auto token = owner.lock();
        if (token && token->object && onError)
            onError({0, "no_backend", "The game has no backend."});
    });
    return nullptr;
}

}  // namespace hr
