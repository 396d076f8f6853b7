# Writes OUT, the source of SimulationBuildId(): the version and the first 16 hex digits of a
# SHA-256 over the sorted relative paths and contents of the simulation's files (LIST, a file
# naming one path per line, relative to ROOT). Run by the build whenever one of them changes.
file(STRINGS "${LIST}" files)
list(SORT files)
set(digest "")
foreach(f IN LISTS files)
  file(SHA256 "${ROOT}/${f}" h)
  string(APPEND digest "${f} ${h}\n")
endforeach()
string(SHA256 all "${digest}")
string(SUBSTRING "${all}" 0 16 short)
set(text "// Made by the build (src/tournament/build_id.cmake); do not edit.\n#include \"tournament/build_id.hpp\"\n\nnamespace hr {\n\nconst char* SimulationBuildId() {\n    return \"hoserush-${VERSION}-${short}\";\n}\n\n}  // namespace hr\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
# Written only when the id changes, so a touched file that changed nothing rebuilds nothing.
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
