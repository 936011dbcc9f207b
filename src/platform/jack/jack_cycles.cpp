// Runs on JACK's process threads only (see jack_cycles.h). Fenced as
// jack_client.cpp is: without JACK there are no cycles.
#if defined(__UNIX_JACK__)
#include "platform/jack/jack_cycles.h"

#include <jack/midiport.h>

#include "platform/jack/jack_client.h"

namespace midi_layer {
namespace {

// Every event of the cycle into the incoming ring; a cycle that finds no room
// loses the rest, as a full MIDI buffer would.
// Whether this cycle's events come from the module alone. Read from the
// graph this cycle runs on (libjack reads it without waiting on a process
// thread): a program that has connected itself to our input shares the
// port, and nothing that cycle can be told apart, so none of it is taken.
bool FromSourceAlone(InputCycles& in) {
  if (in.deaf.load(std::memory_order_acquire)) return false;
  const int source = in.source.load(std::memory_order_acquire);
  if (source < 0) return true;
  jack_port_t* const port = in.port.load(std::memory_order_acquire);
  return jack_port_connected(port) == 1 && jack_port_connected_to(port, in.sources[source]) != 0;
}

void TakeIncoming(InputCycles& in, jack_nframes_t frames) {
  jack_port_t* const port = in.port.load(std::memory_order_acquire);
  if (port == nullptr) return;
  void* buffer = jack_port_get_buffer(port, frames);
  if (buffer == nullptr) return;  // PipeWire's libjack, while it links a port: no events this cycle
  const std::uint32_t count = jack_midi_get_event_count(buffer);
  if (count == 0 || !FromSourceAlone(in)) return;
  bool took = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0 || event.size == 0) continue;
    const CycleLength length = static_cast<CycleLength>(event.size);
    if (!in.incoming.HasRoomFor(sizeof length + length)) break;
    in.incoming.Write(&length, sizeof length);
    in.incoming.Write(event.buffer, length);
    took = true;
  }
  if (took) sem_post(&in.arrived);
}

// Whole queued messages into this cycle's buffer, each at least a
// millisecond of frames after the one before, whatever the period: the
// device sees the protocol's pause after every chunk even when two were
// queued within one cycle. What does not fit waits for the next cycle.
void PlaceOutgoing(OutputCycles& out, jack_nframes_t frames) {
  ByteRing& ring = out.outgoing;
  // Nearly every cycle has nothing to send: a buffer cleared before and
  // left empty needs no clearing again (a reader would otherwise see the last
  // cycle's events once more).
  const bool queued = ring.ReadSpace() != 0;
  // A new cycle size brings new buffers, whatever they hold.
  if (out.cycleChanged.exchange(false, std::memory_order_relaxed)) out.held = true;
  if (!queued && !out.held) return;
  jack_port_t* const port = out.port.load(std::memory_order_acquire);
  if (port == nullptr) return;
  void* buffer = jack_port_get_buffer(port, frames);
  // PipeWire's libjack gives none now and then while it links ports (other
  // clients connecting to ours): what is queued waits for a cycle that has
  // one. Read as a buffer, it would take every message for one too big for
  // any cycle, and drop it.
  if (buffer == nullptr) return;
  jack_midi_clear_buffer(buffer);
  out.held = false;
  if (!queued) return;
  const jack_nframes_t start = jack_last_frame_time(out.client);
  const jack_nframes_t gap = out.gap.load(std::memory_order_relaxed);
  out.nextFrame = FirstFrameForNext(out.nextFrame, start, gap);
  for (;;) {
    CycleLength length = 0;
    if (ring.ReadSpace() < sizeof length) break;
    ring.Peek(&length, sizeof length);
    if (ring.ReadSpace() < sizeof length + length) break;
    const jack_nframes_t offset = out.nextFrame - start;
    if (offset >= frames) break;
    jack_midi_data_t* event = jack_midi_event_reserve(buffer, offset, length);
    if (event == nullptr) {
      // Too big for any cycle: it would block everything behind it. Anything
      // else refused (a full buffer, a frame the buffer does not take yet)
      // goes in a later cycle, never nowhere.
      if (jack_midi_get_event_count(buffer) != 0 || length <= jack_midi_max_event_size(buffer)) break;
      ring.Skip(sizeof length + length);
      continue;
    }
    ring.Skip(sizeof length);
    ring.Read(event, length);
    out.held = true;
    out.nextFrame = start + offset + gap;
  }
}

}  // namespace

int ProcessInput(jack_nframes_t frames, void* self) {
  TakeIncoming(*static_cast<InputCycles*>(self), frames);
  return 0;
}

int ProcessOutput(jack_nframes_t frames, void* self) {
  PlaceOutgoing(*static_cast<OutputCycles*>(self), frames);
  return 0;
}

}  // namespace midi_layer

#endif  // __UNIX_JACK__
