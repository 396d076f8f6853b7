#pragma once
// Randomness for secrets (login verifiers, anti-forgery states): the operating system's
// entropy, never the game's seeded generator, whose draws a seed repeats.
#include <cstdint>
#include <span>
#include <string>

namespace hr {

// Fills `out` from the kernel's random source; aborts the program when none answers, because
// a guessable secret is worse than no login.
void SecureRandomBytes(std::span<uint8_t> out);

// A random (version 4) GUID in its 36-character form: lower-case hex groups 8-4-4-4-12.
std::string NewRandomGuid();

}  // namespace hr
