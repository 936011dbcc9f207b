#include "platform/midi_common/midi_system.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>

#include "platform/alsa/alsa_sequencer.h"
#include "platform/jack/jack_client.h"
#include "platform/midi_common/bounded_jobs.h"
#include "platform/platform.h"

namespace midi_layer {
namespace {

// Swallows what it is given: RtMidi writes its diagnostics to std::cerr,
// even from its input thread.
class Nowhere : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// RtMidi does not choose for us: with its default it throws when ALSA is
// missing, even with a JACK server running. So each system is asked in turn.
MidiSystem ChooseSystem() {
  QuietMidiLibraries();
  if (AlsaSequencerOpens()) return MidiSystem::AlsaSequencer;
#if defined(__MACOSX_CORE__)
  return MidiSystem::CoreMidi;
#else
  // The client that finds the server is the one the process keeps. A server
  // that does not answer counts as none.
  auto running = std::make_shared<std::atomic<bool>>(false);
  if (RunWithin(kOpenLimit, [running] { running->store(OpenJackClient()); }) && running->load()) {
    return MidiSystem::Jack;
  }
  return MidiSystem::None;
#endif
}

}  // namespace

void QuietMidiLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Never destroyed: the streams are flushed once more after the statics go.
    static Nowhere* const nowhere = new Nowhere;
    std::cerr.rdbuf(nowhere);
    std::clog.rdbuf(nowhere);
    QuietAlsa();
    QuietJack();
  });
}

namespace {
std::atomic<bool> g_chosen{false};
}  // namespace

MidiSystem ActiveSystem() {
  static const MidiSystem system = ChooseSystem();
  g_chosen.store(true);
  return system;
}

RtMidi::Api RtMidiApiOf(MidiSystem system) {
  switch (system) {
    case MidiSystem::AlsaSequencer:
      return RtMidi::LINUX_ALSA;
    case MidiSystem::Jack:
      return RtMidi::UNIX_JACK;
    case MidiSystem::CoreMidi:
      return RtMidi::MACOSX_CORE;
    case MidiSystem::None:
      break;
  }
  return RtMidi::RTMIDI_DUMMY;
}

const char* SystemName(MidiSystem system) {
  switch (system) {
    case MidiSystem::AlsaSequencer:
      return "ALSA sequencer";
    case MidiSystem::Jack:
      return "JACK";
    case MidiSystem::CoreMidi:
      return "CoreMIDI";
    case MidiSystem::None:
      break;
  }
  return "none";
}

}  // namespace midi_layer

const char* MidiSystemName() {
  using midi_layer::MidiSystem;
  static std::string name;
  switch (midi_layer::ActiveSystem()) {
    case MidiSystem::AlsaSequencer:
      return "the ALSA sequencer";
    case MidiSystem::Jack: {
      // The server a client finds: the one JACK_DEFAULT_SERVER names, else "default".
      const char* server = std::getenv("JACK_DEFAULT_SERVER");
      name = std::string("the JACK server '") +
             (server != nullptr && server[0] != '\0' ? server : "default") + "'";
      return name.c_str();
    }
    case MidiSystem::CoreMidi:
      return "CoreMIDI";
    case MidiSystem::None:
      break;
  }
  return nullptr;
}

const char* MidiSystemInUse() {
  using midi_layer::MidiSystem;
  if (!midi_layer::g_chosen.load()) {
#if defined(__MACOSX_CORE__)
    return "ALSA sequencer, else CoreMIDI";
#else
    return "ALSA sequencer, else JACK";
#endif
  }
  const MidiSystem system = midi_layer::ActiveSystem();
  if (system == MidiSystem::None) return "none found";
  if (system != MidiSystem::Jack) return midi_layer::SystemName(system);
  // libjack's own rule for the server a client finds.
  static char named[128];
  const char* server = std::getenv("JACK_DEFAULT_SERVER");
  std::snprintf(named, sizeof named, "JACK server %s",
                server != nullptr && *server != '\0' ? server : "default");
  return named;
}
