#include "midi/port_trace.h"

#include "platform/platform.h"

void TraceInputsCounted(std::uint32_t listed, std::uint32_t counted, const char* named) {
  if (!TraceOn()) return;
  TraceEvent e("inputs");
  e.Say("MIDI inputs: ")
      .Number("listed", listed)
      .Say(" listed, ")
      .Number("counted", counted)
      .Say(" counted as devices");
  if (named != nullptr) e.Say(" named by --device ").String("device", named);
  e.Say(counted == 1 ? ": the module is the only one" : "; an update needs exactly 1");
  e.Say(" (").String("midi_system", MidiSystemName(MidiSystemWording::Logged)).Say(")");
}

void TraceOutputChoice(std::uint32_t index, const char* why) {
  if (!TraceOn()) return;
  TraceEvent("output_choice")
      .Say("MIDI output search starts at ")
      .Number("index", index)
      .Say(": ")
      .String("why", why);
}

void TracePortOpened(const char* direction, std::uint32_t index, const char* name) {
  if (!TraceOn()) return;
  TraceEvent("port_opened")
      .Say("MIDI ")
      .String("direction", direction)
      .Say(" ")
      .Number("index", index)
      .Say(" opened: ")
      .String("name", name);
}

void TracePortPassedOver(const char* direction, std::uint32_t index, const char* name, const char* why) {
  if (!TraceOn()) return;
  TraceEvent("port_passed_over")
      .Say("MIDI ")
      .String("direction", direction)
      .Say(" ")
      .Number("index", index)
      .Say(" passed over: ")
      .String("name", name)
      .Say(": ")
      .String("why", why);
}
