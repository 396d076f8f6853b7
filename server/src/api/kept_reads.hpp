#pragma once
// Reads answered from what the server keeps in memory, beside the general route: a call of
// GetBalance in its usual shape whose ticket and balance are kept. A thread that answers one like
// the last allocates nothing. Any other request, or one whose ticket or balance is not kept, is
// Route's, which answers it alike.
#include "core.hpp"

namespace hoserush::server {

// True when `into` holds the answer to `request` (its room kept from the last one); false when
// the request is Route's, with nothing counted or changed.
bool AnswerKeptRead(Core& core, const HttpRequest& request, HttpResponse& into);

}  // namespace hoserush::server
