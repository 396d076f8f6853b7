/*
 * Files the linked wallet account under its gamer tag with one HTTP PUT. PostToDatabase takes tag
 * and email from the login controller, asks RecordAddress where they belong, and sends them
 * through the backend client. The same tag gives the same address, so a later login replaces the
 * record.
 */
#include "backend/cloud_database_controller.hpp"

#include "backend/backend_client.hpp"
#include "platform/app_settings.hpp"
#include "platform/percent_encoding.hpp"
#include "platform/platform.hpp"
#include "wallet/zbd_login_controller.hpp"

namespace hr {

void CloudDatabaseController::Start() {
    instance = this;
}

std::string CloudDatabaseController::RecordAddress(const std::string& gamerTag) {
    std::string root = AppSettings::Of(engine()).GetString("realtimeDatabase.rootUrl");
    BackendClient* backend = BackendClient::Of(engine());
    if (root.empty() && backend) root = backend->baseUrl() + "/rtdb/";
    // The suffix is joined after escaping so that its dot stays literal; the tag "a/b" ends as
    // "a%2Fb.json".
    return root + EncodePathSegment(gamerTag) + ".json";
}

void CloudDatabaseController::PostToDatabase() {
    ZBDLoginController* login = ZBDLoginController::instance.Get();
    BackendClient* backend = BackendClient::Of(engine());
    if (!login || !backend) {
        LogWarning("realtime database: no linked account or no backend; nothing written");
        return;
    }
    User user{login->zbdTag, login->zbdEmail};
    nlohmann::ordered_json body{{"GamerTag", user.GamerTag}, {"Email", user.Email}};
    // Not read: a refused write is written again at the next login.
    backend->PutJson(*this, RecordAddress(user.GamerTag), body, [this](int status) {
        engine().Note("realtime record", status >= 200 && status < 300 ? "written" : "refused");
    });
}

}  // namespace hr
