/*
 * Installs the web client first, because installing the backend client needs it.
 */
#include "app/backend_connect.hpp"

#include <utility>

#include "backend/backend_client.hpp"
#include "platform/engine.hpp"

namespace hr {

void ConnectBackend(Engine& engine, std::unique_ptr<Transport> transport, std::string baseUrl) {
    // Ownership of the transport moves on here.
    HttpClient& http = HttpClient::Install(engine, std::move(transport));
    BackendClient::Install(engine, http, std::move(baseUrl));
}

}  // namespace hr
