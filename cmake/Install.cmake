# Install layout. The program lives in its own folder, with its resources beside its bin/
# folder, so that "../Resources" next to the executable always holds:
#
#   <prefix>/lib/kestrova/bin/kestrova          the program
#   <prefix>/lib/kestrova/bin/code-sidecar      the backend sidecar (the demo one unless told otherwise)
#   <prefix>/lib/kestrova/Resources/            icons and other files the program loads
#   <prefix>/bin/kestrova                       a relative symbolic link to the program
#   <prefix>/share/applications/kestrova.desktop
#   <prefix>/share/icons/hicolor/scalable/apps/kestrova.svg
#
# The desktop entry names the application identifier as its window class, so it is filled in
# from the build settings.

set(KESTROVA_INSTALL_DIR "lib/kestrova")
set(KESTROVA_ICON "${CMAKE_CURRENT_SOURCE_DIR}/resources/icons/kestrova.svg")

configure_file(${CMAKE_CURRENT_SOURCE_DIR}/resources/kestrova.desktop.in
  ${CMAKE_CURRENT_BINARY_DIR}/kestrova.desktop @ONLY)

install(TARGETS kestrova RUNTIME DESTINATION ${KESTROVA_INSTALL_DIR}/bin)

# The agent's sidecar is built elsewhere; point KESTROVA_SIDECAR at it to ship it. Without one,
# the demo sidecar stands in, so that an installed tree runs end to end.
set(KESTROVA_SIDECAR "" CACHE FILEPATH "The backend sidecar executable to install (the demo one when empty)")
if(KESTROVA_SIDECAR)
  install(PROGRAMS ${KESTROVA_SIDECAR} DESTINATION ${KESTROVA_INSTALL_DIR}/bin RENAME code-sidecar)
else()
  install(PROGRAMS $<TARGET_FILE:kestrova_demo_sidecar> DESTINATION ${KESTROVA_INSTALL_DIR}/bin RENAME code-sidecar)
endif()
install(FILES ${KESTROVA_ICON} DESTINATION ${KESTROVA_INSTALL_DIR}/Resources)
# The application icons the user can switch between while the program runs.
file(GLOB KESTROVA_DOCK_ICONS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/icons/dock/*.png)
install(FILES ${KESTROVA_DOCK_ICONS} DESTINATION ${KESTROVA_INSTALL_DIR}/Resources/icons/dock)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kestrova.desktop DESTINATION share/applications)
install(FILES ${KESTROVA_ICON} DESTINATION share/icons/hicolor/scalable/apps)

# Relative, so that the tree still works when it is staged with DESTDIR or moved as a whole.
install(CODE [[
  set(link "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/kestrova")
  file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
  file(REMOVE "${link}")
  message(STATUS "Installing: ${link} -> ../lib/kestrova/bin/kestrova")
  file(CREATE_LINK "../lib/kestrova/bin/kestrova" "${link}" SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
]])
