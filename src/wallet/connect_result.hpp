#pragma once
// What the wallet web service hands back after a connect: {"success", "message", "data"}, with
// the account's e-mail address and a wallet token in `data` when it worked.
#include <string>

#include "backend/json_fields.hpp"

namespace hr {

template <class T>
struct BaseResponse {
    bool success = false;
    std::string message;
    T data;
    template <class F>
    void Fields(F& field) {
        field("success", success);
        field("message", message);
        field("data", data);
    }
};

struct ConnectionSuccessfulResponse {
    std::string email;
    std::string token;
    template <class F>
    void Fields(F& field) {
        field("email", email);
        field("token", token);
    }
};

// False (and `out` as it was) when `text` is not a JSON object.
bool ParseConnectResult(const std::string& text, BaseResponse<ConnectionSuccessfulResponse>& out);

}  // namespace hr
