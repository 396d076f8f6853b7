#pragma once
// One recipe file played and answered on the standard streams: {"score":N,"frames":M,
// "build":"..."} on stdout, or one line on stderr saying why it cannot be played (status 1).
// hoserush-verify --recipe and the browser build's replay program (src/app/web) both answer so.
#include <filesystem>
#include <string>

namespace hr {

struct PlayRecipeFileOptions {
    std::string program;     // names the refusal line
    std::string recipePath;  // "-": standard input
    bool anyBuild = false;   // play a recipe of another build too
    std::filesystem::path assetsDir;
    // Not empty: each frame's state hash written there, a line "frame hash" (hex) a frame.
    std::string stateHashesPath;
};

// The exit status: 0 played, 1 refused.
int PlayRecipeFile(const PlayRecipeFileOptions& options);

}  // namespace hr
