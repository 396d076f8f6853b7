#pragma once
// Which simulation this program plays: "hoserush-<version>-<hash>", the hash taken over the
// game's sources and assets when the program is built (src/tournament/build_id.cmake). The same
// sources give the same id in release, debug and sanitizer builds; a recipe is replayed only by
// a build of its own id (docs/replay.md).
namespace hr {

const char* SimulationBuildId();

}  // namespace hr
