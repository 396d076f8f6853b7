#pragma once
// One replay in a child process of its own, with limits: this program again (`--recipe -`), fed
// the recipe on its standard input, under a cap on its address space and CPU time and a
// wall-clock deadline. A recipe that crashes the replay, exhausts its memory or runs it away
// ends the child, never the verifier, and is a verdict like any other: refused, with the reason.
#include <chrono>
#include <cstddef>
#include <string>

#include "verify/verifier_queue.hpp"

namespace hr::verify {

// A replay takes under 50 MiB of address space, the largest recipe about 190 MiB. A build with the
// address sanitizer reserves terabytes of it for its shadow, so there the cap is off.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::size_t kDefaultReplayMemoryMiB = 0;
#else
inline constexpr std::size_t kDefaultReplayMemoryMiB = 1024;
#endif

struct ReplayLimits {
    std::size_t memoryMiB = kDefaultReplayMemoryMiB;  // the child's address space; 0: none
    std::chrono::milliseconds time{45000};            // wall clock; the CPU time gets a second more
};

// The exit status of `hoserush-verify --recipe` when the replay ran out of memory.
inline constexpr int kOutOfMemoryStatus = 3;

// Plays `recipe` (a recipe's JSON text) in a child, `program --recipe -` (`program` is
// hoserush-verify's path: the verifier's own): its score, the child's own refusal, or the reason
// the child ended without one. A child that could not be started at all is no verdict
// (`failure`): the verifier's fault, not the recipe's.
Verdict ReplayInChild(const std::string& program, const std::string& recipe,
                      const ReplayLimits& limits);

// This process's own executable, for ReplayInChild; empty when it cannot be found.
std::string OwnExecutable();

}  // namespace hr::verify
