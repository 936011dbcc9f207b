// The ALSA sequencer: whether it is there, silencing alsa-lib, and which of
// its ports are devices, judged by the sequencer's own records of them (the
// client's number and type, the port's capabilities) rather than by the text
// of RtMidi's names.
#pragma once

#include <string>
#include <vector>

#include "platform/midi_common/port_lists.h"

namespace midi_layer {

// True when a sequencer client can be opened (false where ALSA is not built in).
bool AlsaSequencerOpens();

// alsa-lib prints its own errors; from here on it does not.
void QuietAlsa();

enum class AlsaClientType { User, Kernel };

// The sequencer's bits that the rule reads, as its kernel interface fixes
// them. Port capabilities: read and write, subscription each way, and kept
// from export (no routing allowed).
inline constexpr unsigned kAlsaCapRead = 1u << 0, kAlsaCapWrite = 1u << 1;
inline constexpr unsigned kAlsaCapSubsRead = 1u << 5, kAlsaCapSubsWrite = 1u << 6;
inline constexpr unsigned kAlsaCapNoExport = 1u << 7;
// Port types that make a MIDI port; RtMidi lists no other.
inline constexpr unsigned kAlsaTypeMidiGeneric = 1u << 1, kAlsaTypeSynth = 1u << 10;
inline constexpr unsigned kAlsaTypeApplication = 1u << 20;

// One port as the sequencer describes it, in plain values.
struct AlsaPort {
  int client = 0;  // 0 is the System client: its timer and announcements
  std::string clientName;
  AlsaClientType clientType = AlsaClientType::User;
  int port = 0;
  std::string portName;
  unsigned capability = 0;  // kAlsaCap... bits
  unsigned type = 0;        // kAlsaType... bits
};

// Whether the port is a device of that direction: a MIDI port that can be
// subscribed to from that side (read for a source, written for a
// destination) and is not kept from export, of a client that is neither the
// System client, the kernel's Midi Through, a sound server's (PipeWire's
// bridge) nor one of ours.
bool ListedOnAlsa(const AlsaPort& port, Direction direction);

// The devices among RtMidi's ports of that direction, in RtMidi's order.
// RtMidi names them "client:port C:P", C and P the numbers: each is matched
// by those numbers to its record, judged by ListedOnAlsa and shown by the
// record's port name. A name with no record is left out: that port has gone
// since the sequencer was read.
std::vector<Endpoint> AlsaDevices(Direction direction, const std::vector<std::string>& rtmidiNames,
                                  const std::vector<AlsaPort>& ports);

// The names of the clients that send to the port (client:port numbers) by
// subscriptions of their own, the updater's own clients left out.
std::vector<std::string> AlsaSendersTo(int client, int port);

// Every port of every client, as the sequencer has them now; empty when it
// cannot be opened or ALSA is not built in.
std::vector<AlsaPort> AlsaSequencerPorts();

}  // namespace midi_layer
