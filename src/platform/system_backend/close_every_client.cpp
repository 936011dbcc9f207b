// What an interrupt closes before the process ends: every client the layer
// holds on the MIDI system, the ports' and the lists' alike.
#include "platform/alsa/rtmidi_objects.h"
#include "platform/jack/jack_client.h"
#include "platform/midi_common/bounded_jobs.h"
#include "platform/platform.h"

void CloseEveryMidiClient() {
  // An open or a close half done is let finish first, so that what it makes
  // is closed too and what it closes is not closed twice. Jobs still running
  // past the bound wait for a server that no longer answers: it would not
  // answer the closes either.
  if (!midi_layer::WaitForJobsToEnd(midi_layer::kCloseLimit)) return;
  midi_layer::RunWithin(midi_layer::kCloseLimit, [] {
    midi_layer::CloseEveryRtMidi();
    midi_layer::CloseJackClient();
  });
}
