#pragma once
// The engine's way to its backend, whatever carries the requests: the web client on a given
// transport and the backend client at a given address. The desktop's Backend picks libcurl or
// the in-process route around its embedded server; the browser page passes fetch and its own
// origin, with no server inside it.
#include <memory>
#include <string>

#include "platform/http.hpp"

namespace hr {

class Engine;

// Installs the engine's web client on `transport` and its backend client at `baseUrl`
// ("https://host:port", no slash at the end).
void ConnectBackend(Engine& engine, std::unique_ptr<Transport> transport, std::string baseUrl);

}  // namespace hr
