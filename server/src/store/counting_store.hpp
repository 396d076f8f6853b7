#pragma once
// A store that counts its failures for the operator and otherwise passes every call through.
#include <memory>

#include "metrics.hpp"
#include "store/store.hpp"

namespace hoserush::server {

std::unique_ptr<Store> CountStoreErrors(std::unique_ptr<Store> store, Metrics& metrics);

}  // namespace hoserush::server
