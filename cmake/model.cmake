# The target model's identity: the code the device answers the update request
# with, and the request itself. One generated header, shared/model_config.h
# under KORVANEL_GENERATED_DIR, serves the updater and the substitute device alike.
set(KORVANEL_MODEL_CODE "0x33" CACHE STRING "Identification code the device returns for this kit family")
set(KORVANEL_UPDATE_REQUEST "0x7D;0x4B;0x33;0x55;0x50;0x44;0x01"
    CACHE STRING "The 7 bytes of the update request, each below 0x80")

math(EXPR _model_code "${KORVANEL_MODEL_CODE}")
# The device answers with the code as a System Exclusive data byte, which
# cannot carry 0x80 or more: such an updater could never identify its device.
if(_model_code LESS 0 OR _model_code GREATER 127)
  message(FATAL_ERROR "KORVANEL_MODEL_CODE ${KORVANEL_MODEL_CODE} is not below 0x80: a System Exclusive data byte must be")
endif()

list(LENGTH KORVANEL_UPDATE_REQUEST _request_length)
if(NOT _request_length EQUAL 7)
  message(FATAL_ERROR "KORVANEL_UPDATE_REQUEST must hold 7 bytes, got ${_request_length}")
endif()
set(KORVANEL_UPDATE_REQUEST_BYTES "")
foreach(_byte IN LISTS KORVANEL_UPDATE_REQUEST)
  math(EXPR _value "${_byte}")
  if(_value LESS 0 OR _value GREATER 127)
    message(FATAL_ERROR "Update request byte ${_byte} is not below 0x80: a System Exclusive data byte must be")
  endif()
  math(EXPR _hex "${_value}" OUTPUT_FORMAT HEXADECIMAL)
  list(APPEND KORVANEL_UPDATE_REQUEST_BYTES "${_hex}")
endforeach()
list(JOIN KORVANEL_UPDATE_REQUEST_BYTES ", " KORVANEL_UPDATE_REQUEST_BYTES)
math(EXPR KORVANEL_MODEL_CODE_HEX "${_model_code}" OUTPUT_FORMAT HEXADECIMAL)

set(KORVANEL_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/../src/shared/model_config.h.in
               ${KORVANEL_GENERATED_DIR}/shared/model_config.h @ONLY)
