#pragma once
// The social functions, and how an inventory item reads.
#include "economy/function_call.hpp"

namespace hoserush::server::fn {

Json Follow(Context& ctx, const Args& args);
Json RedeemReferral(Context& ctx, const Args& args);

// The inventory item as the API shows it.
Json ItemJson(const ItemRecord& item);

}  // namespace hoserush::server::fn
