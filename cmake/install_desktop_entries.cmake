# Run by `cmake --install`: writes the desktop entries from their templates with the installed
# game's full path, quoted as the desktop entry rules want it (as scripts/install-desktop does):
# inside the quotes \ " ` $ take a backslash, then every backslash is doubled (the file's own
# string escape comes first when it is read), and a % anywhere is written %%.
set(game "${CMAKE_INSTALL_PREFIX}/${HOSERUSH_BINDIR}/hoserush")
foreach(c "\\" "\"" "`" "$")
  string(REPLACE "${c}" "\\${c}" game "${game}")
endforeach()
string(REPLACE "\\" "\\\\" game "${game}")
string(REPLACE "%" "%%" game "${game}")
set(apps "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${HOSERUSH_DATADIR}/applications")
file(MAKE_DIRECTORY "${apps}")
foreach(entry hoserush hoserush-url)
  file(READ "${HOSERUSH_DESKTOP_TEMPLATES}/${entry}.desktop.in" text)
  string(REPLACE "@EXEC@" "\"${game}\"" text "${text}")
  message(STATUS "Installing: ${apps}/${entry}.desktop")
  file(WRITE "${apps}/${entry}.desktop" "${text}")
endforeach()
