#include "platform/midi_common/midi_system.h"

#include <atomic>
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

const char* MidiSystemName(MidiSystemWording wording) {
  using midi_layer::MidiSystem;
  const bool listed = wording == MidiSystemWording::Listed;
  if (!listed && !midi_layer::g_chosen.load()) {
#if defined(__MACOSX_CORE__)
    return "ALSA sequencer, else CoreMIDI";
#else
    return "ALSA sequencer, else JACK";
#endif
  }
  static std::string named;
  switch (midi_layer::ActiveSystem()) {
    case MidiSystem::AlsaSequencer:
      return listed ? "the ALSA sequencer" : "ALSA sequencer";
    case MidiSystem::Jack: {
      // libjack's own rule for the server a client finds: the one
      // JACK_DEFAULT_SERVER names, else "default".
      const char* given = std::getenv("JACK_DEFAULT_SERVER");
      const std::string server = given != nullptr && given[0] != '\0' ? given : "default";
      named = listed ? "the JACK server '" + server + "'" : "JACK server " + server;
      return named.c_str();
    }
    case MidiSystem::CoreMidi:
      return "CoreMIDI";
    case MidiSystem::None:
      break;
  }
  return listed ? nullptr : "none found";
}
