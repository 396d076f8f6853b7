// A program that embeds the Hoserush backend through its installed package: the server on a
// SQLite file, a player logged in and the readiness asked, in process.
#include <cstdio>

#include "hoserush/server/server.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: embedder DATABASE\n");
        return 2;
    }
    using namespace hoserush::server;
    Settings settings;
    settings.db_path = argv[1];
    Server server(settings);
    HttpResponse login = server.Handle(
        {"POST", "/v1/login/custom-id", {{"Content-Type", "application/json"}},
         R"({"custom_id": "embedded-player", "create_account": true})"});
    HttpResponse ready = server.Handle({"GET", "/ready"});
    std::printf("login %d, ready %d %s\n", login.status, ready.status, ready.body.c_str());
    return login.status == 200 && ready.status == 200 ? 0 : 1;
}
