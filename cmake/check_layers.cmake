# Checks that the includes under a source folder run one way, from the top
# layer down, so that no folder includes a header of a folder above it:
#   driver > protocol > kit, midi > platform > shared
# Every quoted include names its folder, and only the platform includes the
# system's own headers.
#   cmake -DSOURCE_DIR=<folder> -P cmake/check_layers.cmake
cmake_minimum_required(VERSION 3.20)
get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "SOURCE_DIR must name the folder to check, got '${SOURCE_DIR}'")
endif()

# What each folder may include besides itself.
set(_may_include_driver protocol kit midi platform shared)
set(_may_include_protocol kit midi platform shared)
set(_may_include_kit platform shared)
set(_may_include_midi platform shared)
set(_may_include_platform shared)
set(_may_include_shared "")

file(GLOB_RECURSE _files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h.in")
list(SORT _files)
# A check that read nothing would pass whatever the includes say.
if(NOT _files)
  message(FATAL_ERROR "No sources under ${SOURCE_DIR}")
endif()
set(_faults "")
foreach(_file IN LISTS _files)
  string(REGEX REPLACE "/.*" "" _folder "${_file}")
  if(_folder STREQUAL _file OR NOT DEFINED _may_include_${_folder})
    list(APPEND _faults "${_file}: lies in no layer")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${_file}" _lines REGEX "^[ \t]*#[ \t]*include")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "\"([^\"]+)\"")
      set(_header "${CMAKE_MATCH_1}")
      string(FIND "${_header}" "/" _slash)
      if(_slash LESS 1)
        list(APPEND _faults "${_file}: \"${_header}\" names no folder")
        continue()
      endif()
      string(SUBSTRING "${_header}" 0 ${_slash} _target)
      if(NOT _target STREQUAL _folder AND NOT _target IN_LIST _may_include_${_folder})
        list(APPEND _faults "${_file}: ${_folder} includes ${_target} (\"${_header}\")")
      endif()
    elseif(_line MATCHES "<(windows|mmsystem)\\.h>" AND NOT _folder STREQUAL "platform")
      list(APPEND _faults "${_file}: <${CMAKE_MATCH_1}.h> outside the platform")
    endif()
  endforeach()
endforeach()

if(_faults)
  list(JOIN _faults "\n  " _report)
  message(FATAL_ERROR "Includes against the layers:\n  ${_report}")
endif()
list(LENGTH _files _count)
message(STATUS "${_count} files: the includes run one way")
