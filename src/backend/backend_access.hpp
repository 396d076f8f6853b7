#pragma once
// How a component reaches the engine's backend client. A game without one (a level tested on
// its own) still survives every call: the call fails in the next frame's completion step, as it
// would with a backend that cannot be reached.
#include "backend/backend_client.hpp"

namespace hr {

class Component;

// The client, or null once `onError` has been scheduled (it runs while `caller` lives).
BackendClient* BackendOf(Component& caller, const BackendClient::Failure& onError);

}  // namespace hr
