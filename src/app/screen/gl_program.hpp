#pragma once
// A shader program from one vertex and one fragment source, each put after the header of the
// OpenGL the picture runs on (gl.hpp) and the caller's #defines: the renderers build theirs here.
#include <string>

namespace hr::screen {

// The linked program, or 0 with the compiler's or the linker's words in `error`.
unsigned BuildProgram(const char* vertex, const char* fragment, const char* defines,
                      std::string& error);

}  // namespace hr::screen
