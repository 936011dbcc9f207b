# Off Windows: what answers the updater's multimedia MIDI calls.
#   rtmidi  the layer over RtMidi (ALSA sequencer on Linux, CoreMIDI on macOS) and libjack (JACK)
#   none    a MIDI system with no device in it
#   auto    rtmidi when pkg-config finds it, else none
# Defines korvanel_midi_layer; with RtMidi also korvanel_midi_system, the
# choice of MIDI system, its device lists and its clients (RtMidi's and the
# ones of libjack), which the substitute device program shares with the layer
# for the ALSA sequencer and RtMidi (on JACK it has a client of its own).
set_property(CACHE KORVANEL_MIDI_LAYER PROPERTY STRINGS auto rtmidi none)
if(NOT KORVANEL_MIDI_LAYER MATCHES "^(auto|rtmidi|none)$")
  message(FATAL_ERROR "KORVANEL_MIDI_LAYER must be auto, rtmidi or none, got ${KORVANEL_MIDI_LAYER}")
endif()

# The multimedia calls' rules, written once: compiled into every library that
# answers them, beside the backend below (midi_backend.h), so each program
# links one contract over one backend.
add_library(korvanel_winmm_ports OBJECT src/platform/winmm_emulation/winmm_ports.cpp)
target_include_directories(korvanel_winmm_ports PUBLIC src)

set(KORVANEL_HAVE_RTMIDI OFF)
if(NOT KORVANEL_MIDI_LAYER STREQUAL "none")
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    if(KORVANEL_MIDI_LAYER STREQUAL "rtmidi")
      pkg_check_modules(RTMIDI REQUIRED IMPORTED_TARGET rtmidi)
    else()
      pkg_check_modules(RTMIDI QUIET IMPORTED_TARGET rtmidi)
    endif()
  elseif(KORVANEL_MIDI_LAYER STREQUAL "rtmidi")
    message(FATAL_ERROR "KORVANEL_MIDI_LAYER=rtmidi needs pkg-config to find RtMidi")
  endif()
  if(RTMIDI_FOUND)
    set(KORVANEL_HAVE_RTMIDI ON)
  endif()
endif()

if(KORVANEL_HAVE_RTMIDI)
  # The library's own build tells which systems it speaks; the layer's code is
  # fenced by the same macros. The silencing calls, the ALSA port records and
  # the JACK client need the system libraries themselves, which
  # `--libs rtmidi` does not name.
  set(_midi_system_libs "")
  if("-D__UNIX_JACK__" IN_LIST RTMIDI_CFLAGS_OTHER)
    pkg_check_modules(KORVANEL_JACK REQUIRED IMPORTED_TARGET jack)
    list(APPEND _midi_system_libs PkgConfig::KORVANEL_JACK)
  endif()
  if("-D__LINUX_ALSA__" IN_LIST RTMIDI_CFLAGS_OTHER)
    pkg_check_modules(KORVANEL_ALSA REQUIRED IMPORTED_TARGET alsa)
    list(APPEND _midi_system_libs PkgConfig::KORVANEL_ALSA)
  endif()
  find_package(Threads REQUIRED)

  add_library(korvanel_midi_system STATIC
    src/platform/alsa/alsa_input.cpp
    src/platform/alsa/alsa_sequencer.cpp
    src/platform/alsa/rtmidi_objects.cpp
    src/platform/jack/byte_ring.cpp
    src/platform/jack/jack_client.cpp
    src/platform/jack/jack_cycles.cpp
    src/platform/jack/jack_input.cpp
    src/platform/jack/jack_output.cpp
    src/platform/midi_common/bounded_jobs.cpp
    src/platform/midi_common/incoming_sysex.cpp
    src/platform/midi_common/own_clients.cpp
    src/platform/system_backend/midi_system.cpp
    src/platform/system_backend/port_lists.cpp)
  target_include_directories(korvanel_midi_system PUBLIC src)
  target_link_libraries(korvanel_midi_system PUBLIC PkgConfig::RTMIDI ${_midi_system_libs} Threads::Threads)

  add_library(korvanel_midi_layer STATIC
    $<TARGET_OBJECTS:korvanel_winmm_ports>
    src/platform/system_backend/close_every_client.cpp
    src/platform/system_backend/listed_devices.cpp
    src/platform/system_backend/other_senders.cpp
    src/platform/system_backend/system_ports.cpp)
  target_include_directories(korvanel_midi_layer PUBLIC src)
  target_link_libraries(korvanel_midi_layer PUBLIC korvanel_midi_system)
  message(STATUS "MIDI layer: RtMidi ${RTMIDI_VERSION}")
else()
  add_library(korvanel_midi_layer STATIC $<TARGET_OBJECTS:korvanel_winmm_ports> src/platform/none/no_midi.cpp)
  target_include_directories(korvanel_midi_layer PUBLIC src)
  message(STATUS "MIDI layer: none (no MIDI device will be found)")
endif()
