/*
 * Declares the balance functions, which share one shape: each takes the call's context and its
 * checked arguments and returns a JSON answer.
 */
#pragma once
// The balance functions.
#include "economy/function_call.hpp"

namespace hoserush::server::fn {

Json CreateUser(Context& ctx, const Args& args);
Json GetBalance(Context& ctx, const Args& args);
Json GetZelnar(Context& ctx, const Args& args);
Json UpdateBalance(Context& ctx, const Args& args);
Json AddPoint(Context& ctx, const Args& args);
Json SubtractPoint(Context& ctx, const Args& args);
Json GetPoints(Context& ctx, const Args& args);
Json AddZelnar(Context& ctx, const Args& args);

}  // namespace hoserush::server::fn
