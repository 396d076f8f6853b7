#pragma once
// The account linking function.
#include "economy/function_call.hpp"

namespace hoserush::server::fn {

Json GetUserData(Context& ctx, const Args& args);

}  // namespace hoserush::server::fn
