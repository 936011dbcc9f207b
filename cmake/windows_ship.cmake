# The Windows program as it ships: its version record and manifest, and the
# zip a user downloads (the .exe, a short read-me and the licence, no
# installer):
#   cmake --build build-win --target windows-zip
enable_language(RC)
set(_res ${CMAKE_SOURCE_DIR}/src/platform/windows/resources)
set(_gen ${KORVANEL_GENERATED_DIR}/windows)
set(KORVANEL_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},0,0")
set(KORVANEL_VERSION_DOTS "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0")
set(KORVANEL_MANIFEST ${_gen}/korvanel-update.manifest)
configure_file(${_res}/korvanel-update.manifest.in ${KORVANEL_MANIFEST} @ONLY)
configure_file(${_res}/korvanel-update.rc.in ${_gen}/korvanel-update.rc @ONLY)
target_sources(korvanel-update PRIVATE ${_gen}/korvanel-update.rc)
set_property(SOURCE ${_gen}/korvanel-update.rc APPEND PROPERTY OBJECT_DEPENDS ${KORVANEL_MANIFEST})

set(KORVANEL_WINDOWS_ZIP_NAME korvanel-update-${PROJECT_VERSION}-windows-x64)
set(_stage ${CMAKE_BINARY_DIR}/${KORVANEL_WINDOWS_ZIP_NAME})
# The read-me in the line ends Notepad has always shown.
configure_file(${_res}/README-windows.txt.in ${_stage}/README.txt @ONLY NEWLINE_STYLE CRLF)
configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${_stage}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
add_custom_target(windows-zip
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:korvanel-update> ${_stage}/korvanel-update.exe
  COMMAND ${CMAKE_COMMAND} -E rm -f ${CMAKE_BINARY_DIR}/${KORVANEL_WINDOWS_ZIP_NAME}.zip
  COMMAND ${CMAKE_COMMAND} -E tar cf ${CMAKE_BINARY_DIR}/${KORVANEL_WINDOWS_ZIP_NAME}.zip --format=zip
          ${KORVANEL_WINDOWS_ZIP_NAME}/korvanel-update.exe ${KORVANEL_WINDOWS_ZIP_NAME}/README.txt
          ${KORVANEL_WINDOWS_ZIP_NAME}/LICENSE.txt
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  DEPENDS korvanel-update
  BYPRODUCTS ${CMAKE_BINARY_DIR}/${KORVANEL_WINDOWS_ZIP_NAME}.zip
  COMMENT "Making ${KORVANEL_WINDOWS_ZIP_NAME}.zip")
