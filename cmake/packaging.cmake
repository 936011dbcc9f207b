# What `cmake --install` puts in place off Windows, and the Debian package
# CPack makes of the same files: the programs in bin, a man page for each in
# share/man/man1 (from packaging/man, with the project's version), and the
# bash completion under each program's name.
include(GNUInstallDirs)

if(TARGET korvanel-device)
  option(KORVANEL_INSTALL_DEVICE "Install the substitute device program and its man page" ON)
else()
  set(KORVANEL_INSTALL_DEVICE OFF)
endif()

set(_programs korvanel-update)
if(KORVANEL_TOOLS)
  list(APPEND _programs korvanel-kit)
endif()
if(KORVANEL_INSTALL_DEVICE)
  list(APPEND _programs korvanel-device)
endif()
install(TARGETS ${_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Pages gzipped as Debian keeps them; man reads them as they are.
set(_man_dir ${CMAKE_BINARY_DIR}/man)
foreach(_program IN LISTS _programs)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${_program}.1.in ${_man_dir}/${_program}.1 @ONLY)
  file(ARCHIVE_CREATE OUTPUT ${_man_dir}/${_program}.1.gz PATHS ${_man_dir}/${_program}.1
       FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9 MTIME 0)
  install(FILES ${_man_dir}/${_program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/bash-completion/korvanel.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${_program})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvanel-update)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Korvanel updater team <korvanel-update@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware updater for the Korvanel III System MIDI sound module")
set(CPACK_PACKAGE_DESCRIPTION "korvanel-update puts the firmware of a kit file into the module over MIDI \
(the ALSA sequencer or JACK, through RtMidi); korvanel-kit checks and packs kit files; korvanel-device \
stands in for the module on virtual MIDI ports.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# The libraries the programs link, as Debian names their packages: read off
# the binaries, with their versions, by dpkg-shlibdeps where it is at hand.
find_program(KORVANEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KORVANEL_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "librtmidi6, libjack-jackd2-0 | libjack0, libstdc++6, libc6")
endif()
include(CPack)
