/*
 * Reads the wallet's connect answer without exceptions: broken JSON is discarded and reported as
 * false.
 */
#include "wallet/connect_result.hpp"

#include <nlohmann/json.hpp>

namespace hr {

bool ParseConnectResult(const std::string& text, BaseResponse<ConnectionSuccessfulResponse>& out) {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) return false;
    return ReadJson(j, out);
}

}  // namespace hr
