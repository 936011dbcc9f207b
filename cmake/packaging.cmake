# What `cmake --install` puts in place off Windows, and the Debian packages
# CPack makes of the same files: the programs in bin, a man page for each in
# share/man/man1 (from packaging/man, with the project's version), the bash
# completion under each program's name, and the licence and changelog in
# share/doc.
#
# Two components. `update` is what a module owner installs: korvanel-update
# and korvanel-kit. `testing` is the substitute device, a test tool: a plain
# `cmake --install` leaves it out (`--component testing` puts it in), and it
# is a package of its own, korvanel-update-testing, that nobody gets without
# asking for it.
include(GNUInstallDirs)

set(_programs korvanel-update)
if(KORVANEL_TOOLS)
  list(APPEND _programs korvanel-kit)
endif()
if(TARGET korvanel-device)
  list(APPEND _programs korvanel-device)
endif()

set(KORVANEL_PACKAGE_update korvanel-update)
set(KORVANEL_PACKAGE_testing korvanel-update-testing)

# gzip -n: no name and no time stamp in the header, so two builds make the
# same bytes (file(ARCHIVE_CREATE ... MTIME 0) still writes the time).
find_program(KORVANEL_GZIP gzip REQUIRED)
set(_doc_gen ${CMAKE_BINARY_DIR}/packaging)
function(korvanel_gzip source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${KORVANEL_GZIP} -9 -n -c ${source} > ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

set(_gzipped)
foreach(_program IN LISTS _programs)
  if(_program STREQUAL korvanel-device)
    set(_component testing)
    set(_exclude EXCLUDE_FROM_ALL)
  else()
    set(_component update)
    set(_exclude)
  endif()
  install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          COMPONENT ${_component} ${_exclude})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/man/${_program}.1.in ${_doc_gen}/man/${_program}.1 @ONLY)
  korvanel_gzip(${_doc_gen}/man/${_program}.1 ${_doc_gen}/man/${_program}.1.gz)
  list(APPEND _gzipped ${_doc_gen}/man/${_program}.1.gz)
  install(FILES ${_doc_gen}/man/${_program}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT ${_component} ${_exclude})
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/bash-completion/korvanel.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${_program}
          COMPONENT ${_component} ${_exclude})
endforeach()

# Each package's own folder in share/doc holds the licence in Debian's
# machine-readable form and the changelog (gzipped, as a native package
# keeps it).
korvanel_gzip(${CMAKE_SOURCE_DIR}/packaging/debian/changelog ${_doc_gen}/changelog.gz)
list(APPEND _gzipped ${_doc_gen}/changelog.gz)
add_custom_target(korvanel-packaging-docs ALL DEPENDS ${_gzipped})
foreach(_component update testing)
  if(_component STREQUAL testing)
    if(NOT TARGET korvanel-device)
      continue()
    endif()
    set(_exclude EXCLUDE_FROM_ALL)
  else()
    set(_exclude)
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${_doc_gen}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${KORVANEL_PACKAGE_${_component}}
          COMPONENT ${_component} ${_exclude})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvanel-update)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# No mailbox stands behind the project: the reserved .invalid domain says so
# plainly (mail to it is never delivered), where a made-up host would pretend.
set(CPACK_PACKAGE_CONTACT "korvanel-update developers <korvanel-update@users.noreply.invalid>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL update)
if(TARGET korvanel-device)
  list(APPEND CPACK_COMPONENTS_ALL testing)
endif()
set(CPACK_DEBIAN_UPDATE_PACKAGE_NAME ${KORVANEL_PACKAGE_update})
set(CPACK_DEBIAN_TESTING_PACKAGE_NAME ${KORVANEL_PACKAGE_testing})
# Lines of at most 80 characters, as lintian asks; the first is the summary.
set(CPACK_DEBIAN_UPDATE_DESCRIPTION "firmware updater for the Korvanel III System MIDI sound module
korvanel-update puts the firmware of a kit file into the Korvanel III System
over MIDI (the ALSA sequencer or JACK). korvanel-kit checks, describes and
packs kit files.")
set(CPACK_DEBIAN_TESTING_DESCRIPTION "substitute Korvanel III System device for testing the updater
korvanel-device stands in for the module on virtual MIDI ports (JACK or the
ALSA sequencer), with faults on request, so that korvanel-update can be tried
and tested without hardware. Module owners do not need it.")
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

# Every time stamp in the packages is the date of the changelog's newest
# entry (or SOURCE_DATE_EPOCH when the caller sets one), never the build's:
# two builds of one tree give the same .deb byte for byte.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog _trailer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*>  " "" _release_date "${_trailer}")
execute_process(COMMAND date -u -d "${_release_date}" +%s
                OUTPUT_VARIABLE KORVANEL_RELEASE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _date_status)
if(NOT _date_status EQUAL 0 OR NOT KORVANEL_RELEASE_EPOCH MATCHES "^[0-9]+$")
  message(FATAL_ERROR "cannot read the date of packaging/debian/changelog's newest entry: '${_release_date}'")
endif()
set(_cpack_project ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${_cpack_project}
  "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${KORVANEL_RELEASE_EPOCH})\nendif()\n")
set(CPACK_PROJECT_CONFIG_FILE ${_cpack_project})
include(CPack)
