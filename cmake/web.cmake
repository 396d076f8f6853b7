# What the WebAssembly build (the web preset, emscripten's toolchain) finds in place of the
# machine's packages: Debian's JSON headers, Recast/Detour and Dear ImGui built from Debian's
# sources by scripts/build-web-deps into the build folder, and no threads (the browser's build
# runs on one).
set(HOSERUSH_WEB_DEPS ${CMAKE_BINARY_DIR}/web-deps)
execute_process(COMMAND ${CMAKE_SOURCE_DIR}/scripts/build-web-deps ${HOSERUSH_WEB_DEPS}
                RESULT_VARIABLE deps_failed)
if(deps_failed)
  message(FATAL_ERROR "scripts/build-web-deps failed")
endif()

# nlohmann/json is headers only; the toolchain searches no system folder, and /usr/include as a
# whole would bring the machine's libc in.
set(HOSERUSH_WEB_INCLUDE ${CMAKE_BINARY_DIR}/web-include)
file(MAKE_DIRECTORY ${HOSERUSH_WEB_INCLUDE})
file(CREATE_LINK /usr/include/nlohmann ${HOSERUSH_WEB_INCLUDE}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${HOSERUSH_WEB_INCLUDE}
  INTERFACE_INCLUDE_DIRECTORIES ${HOSERUSH_WEB_INCLUDE})
add_library(Threads::Threads INTERFACE IMPORTED)

set(HOSERUSH_RECAST_INCLUDE ${HOSERUSH_WEB_DEPS}/prefix/include/recastnavigation)
foreach(lib Recast Detour DetourCrowd imgui)
  add_library(${lib} STATIC IMPORTED)
  set_target_properties(${lib} PROPERTIES IMPORTED_LOCATION ${HOSERUSH_WEB_DEPS}/prefix/lib/lib${lib}.a)
endforeach()
# Dear ImGui for the page's interface, its OpenGL 3 backend built for WebGL2.
set(HOSERUSH_IMGUI_INCLUDE ${HOSERUSH_WEB_DEPS}/prefix/include/imgui)

# Exceptions on, at compile and link, so that the game's error paths (a recipe's JSON, a scene
# file's) answer as they do natively (docs/web.md, "Exceptions"). This libc++ has coroutines
# only as the TS (src/platform/compat/coroutine.hpp), which its clang calls deprecated.
add_compile_options(-fexceptions -Wno-deprecated-experimental-coroutine)
add_link_options(-fexceptions)
