#pragma once
// The OpenGL the picture draws with, and the one line that differs between its two homes: the
// desktop's OpenGL 3.3 core (Linux's libGL exports every entry point, so no loader is needed)
// and the browser's WebGL2 (OpenGL ES 3.0). The renderers' shaders are written once for both:
// kShaderHeader goes before each source.
#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>

namespace hr::screen {
// ES has no default float precision in fragment shaders; high keeps world positions exact.
inline constexpr const char* kShaderHeader = "#version 300 es\nprecision highp float;\n";
}  // namespace hr::screen
#else
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>

namespace hr::screen {
inline constexpr const char* kShaderHeader = "#version 330 core\n";
}  // namespace hr::screen
#endif
