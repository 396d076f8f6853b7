# The browser build made beside this one (the web preset's configuration, in <build>/web-sim):
# the simulation, so that tests/web can play the same recipes in both and compare them frame by
# frame, and the page, written to <build>/web for the browser tests and scripts/run --web. On by
# default where emscripten is installed (scripts/install-deps installs it).
find_program(HOSERUSH_EMCMAKE emcmake)
set(web_default OFF)
if(HOSERUSH_EMCMAKE AND NOT HOSERUSH_FUZZ)
  set(web_default ON)
endif()
option(HOSERUSH_WEB_SIM "Build the WebAssembly simulation too and test it against this one"
       ${web_default})
if(HOSERUSH_WEB_SIM)
  find_program(HOSERUSH_NODE node REQUIRED)
  include(ExternalProject)
  set(web_args -DCMAKE_TOOLCHAIN_FILE=/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
      -DCMAKE_BUILD_TYPE=Release -DHOSERUSH_WEB_OUT=${CMAKE_BINARY_DIR}/web)
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(APPEND web_args -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
         -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER})
  endif()
  # emscripten's JavaScript optimiser loads Debian's acorn, whichever node runs it.
  set(web_env ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
  ExternalProject_Add(web_sim
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/web-sim
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS ${web_args}
    BUILD_COMMAND ${web_env} ${CMAKE_COMMAND} --build <BINARY_DIR>
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/web-sim/bin/hoserush-replay.js
                     ${CMAKE_BINARY_DIR}/web-sim/bin/fetch_transport_test.js
                     ${CMAKE_BINARY_DIR}/web-sim/bin/data_folder_test.js
                     ${CMAKE_BINARY_DIR}/web/index.html)
  set(HOSERUSH_WEB_REPLAY ${CMAKE_BINARY_DIR}/web-sim/bin/hoserush-replay.js)
endif()
