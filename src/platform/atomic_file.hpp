#pragma once
// Files written so that a reader, or the next start after a kill at any moment, finds the whole
// old content or the whole new one, never a part: a temporary file beside it, flushed to disk,
// moved into place, then the folder flushed so the move itself survives a power cut.
// Every file the game keeps (preferences, private values, the device identifier) is written
// here, so a program whose files need more than the disk to last (the browser page's, kept in
// IndexedDB) hooks in here once rather than in each writer.
#include <filesystem>
#include <string>
#include <string_view>

namespace hr {

// Replaces `file` with `text`. False when it could not, with `error` naming the path and why.
bool WriteFileAtomically(const std::filesystem::path& file, std::string_view text,
                         std::string& error);

enum class CreateResult { Created, Existed, Failed };
// Puts `text` at `file` only if nothing is there yet: of two writers at once, one creates it and
// the other is told it exists. The folder must exist. On a file system without hard links the
// name is taken first and the content moved over it, so a reader at that moment finds it empty.
CreateResult CreateFileAtomically(const std::filesystem::path& file, std::string_view text,
                                  std::string& error);

// Called on the writer's thread after each file written above is in place, with its path; not
// after a write that failed or a file that existed. None by default; null takes it away.
using FileWrittenHook = void (*)(const std::filesystem::path& file);
void SetFileWrittenHook(FileWrittenHook hook);

}  // namespace hr
