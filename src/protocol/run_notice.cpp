#include "protocol/run_notice.h"

#include <cstdio>

#include "midi/midi_messages.h"
#include "platform/platform.h"
#include "shared/trace.h"

bool ModuleNoticed() {
  char names[1];
  return MidiNoticeSinceOpen(names, sizeof names) != MidiRunNotice::None;
}

bool EndedByNotice(const char* lead) {
  char names[256];
  switch (MidiNoticeSinceOpen(names, sizeof names)) {
    case MidiRunNotice::None:
      return false;
    case MidiRunNotice::ModuleGone:
      TraceVerdict(kOutputMissingMessage);
      std::printf("%s%s", lead, kOutputMissingMessage);
      return true;
    case MidiRunNotice::OtherSender:
      break;
  }
  TraceVerdict("Error: Another program sends to the updater's MIDI input");
  std::printf("%s", lead);
  std::printf(kOtherSenderMessage, names);
  return true;
}
