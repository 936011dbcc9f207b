# Off Windows: a layer that reports no MIDI device, until the RtMidi layer is in.
add_library(korvanel_midi_layer STATIC src/platform/none/no_midi.cpp)
target_include_directories(korvanel_midi_layer PUBLIC src)
