#pragma once
// Files written so that a reader, or the next start after a kill at any moment, finds the whole
// old content or the whole new one, never a part: a temporary file beside it, flushed to disk,
// moved into place, then the folder flushed so the move itself survives a power cut.
#include <filesystem>
#include <string>
#include <string_view>

namespace hr {

// Replaces `file` with `text`. False when it could not, with `error` naming the path and why.
bool WriteFileAtomically(const std::filesystem::path& file, std::string_view text,
                         std::string& error);

enum class CreateResult { Created, Existed, Failed };
// Puts `text` at `file` only if nothing is there yet: of two writers at once, one creates it and
// the other is told it exists. The folder must exist.
CreateResult CreateFileAtomically(const std::filesystem::path& file, std::string_view text,
                                  std::string& error);

}  // namespace hr
