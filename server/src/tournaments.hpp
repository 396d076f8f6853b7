#pragma once
// The daily, weekly and monthly tournaments: one per period of the score statistics, all entered
// by one enrolment per week, each paying its top enrolled player when its period ends.
#include "core.hpp"

namespace hoserush::server {

// Pays every ended tournament that is not paid yet; exactly once per tournament across
// instances and restarts.
void SettleTournaments(Core& core);

}  // namespace hoserush::server
