/*
 * Compiles two shader sources and links them into a program for the caller to own and delete. Each
 * failure path deletes what was made before it, fills `error` and returns 0.
 */
#include "app/screen/gl_program.hpp"

#include "app/screen/gl.hpp"

namespace hr::screen {

namespace {

unsigned Compile(unsigned kind, const char* src, const char* defines, std::string& error) {
    unsigned s = glCreateShader(kind);
    // GL joins the parts in this order: #version must come first, and the defines must precede the
    // code that tests them. With null lengths each part has to be null-terminated.
    const char* parts[] = {kShaderHeader, defines, src};
    glShaderSource(s, 3, parts, nullptr);
    glCompileShader(s);
    int ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        error = std::string("shader: ") + log;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

}  // namespace

unsigned BuildProgram(const char* vertex, const char* fragment, const char* defines,
                      std::string& error) {
    unsigned vs = Compile(GL_VERTEX_SHADER, vertex, defines, error);
    if (!vs) return 0;
    unsigned fs = Compile(GL_FRAGMENT_SHADER, fragment, defines, error);
    if (!fs) {
        glDeleteShader(vs);
        return 0;
    }
    unsigned id = glCreateProgram();
    glAttachShader(id, vs);
    glAttachShader(id, fs);
    glLinkProgram(id);
    // The shaders are still attached, so this only marks them; GL frees them along with the
    // program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    int ok = 0;
    glGetProgramiv(id, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetProgramInfoLog(id, sizeof log, nullptr, log);
        error = std::string("shader link: ") + log;
        glDeleteProgram(id);
        return 0;
    }
    return id;
}

}  // namespace hr::screen
