#pragma once
// A recorded run started again in an engine and fed its pointer events: the two halves of a
// replay for any frame loop (the verifier's headless one, the window's, a watched run's).
// BeginReplay takes an engine with the game's components on the recipe's screen, sets the
// recipe's level, clocks and seed and loads the run's scene (false with `error` if it cannot);
// FeedFrame queues the events of `frame` from the index `next` on and returns the next index.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/engine.hpp"
#include "tournament/run_recipe.hpp"

namespace hr {

bool BeginReplay(Engine& engine, const RunRecipe& recipe, std::string& error);
std::size_t FeedFrame(Input& input, const RunRecipe& recipe, std::size_t next, std::uint64_t frame);

}  // namespace hr
