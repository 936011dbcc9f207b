// What one run of the Windows rig's MIDI driver presents, read from a text
// file the test writes (named by KORVANEL_RIG_SCENARIO). One item a line:
//   in|out module|plain|refuse NAME   a port, in list order; "module" is the
//                                     substitute device's, "plain" one that
//                                     stays silent and takes what it is sent,
//                                     "refuse" one that will not open
//   interface PATH                    the device interface path of the port above
//   finish-late MS                    the module's output finishes each message
//                                     MS ms after midiOutLongMsg has returned
//   send-fails-from N                 midiOutLongMsg on the module's output fails
//                                     from its N-th message (from 1) on, as when
//                                     the system itself refuses
//   busy-at N                         midiOutLongMsg answers MIDIERR_NOTREADY once,
//                                     at the module's N-th message
//   busy-every K                      ... at every K-th call on the module's output
//   busy-from N                       ... at every call from the N-th message on
//   hold-from N                       messages from the N-th on go out but are
//                                     never released (no MOM_DONE)
//   block out-reset|in-reset|in-close that call never returns
//   realtime-in-replies               active sensing after F0 and a clock before
//                                     F7 in every reply, as some interfaces pass them
//   split-replies                     every reply handed back in two buffers: F0 | rest
//   empty-handbacks                   after every reply a queued buffer comes back empty
//   refuse in-prepare|in-add          the input's first prepare or add is refused
//   refuse-adds-from N COUNT          from the N-th add on, COUNT adds are refused
//                                     (0: every one)
//   gone-at N in|out                  after the module's N-th message the device is
//                                     removed: MIM_CLOSE or MOM_CLOSE is sent, and
//                                     the ports take everything and answer nothing
//   device --OPTION[=VALUE]           a fault, as korvanel-device spells it
//   image PATH                        where the accepted image goes; PATH.words
//                                     beside it, a line "N XX" per record
//   log PATH                          every message both ways
// Without port lines the module is one input and one output named
// "Korvanel III".
#pragma once

#include <string>
#include <vector>

#include "device/substitute_device.h"

namespace rig {

enum class PortKind { Module, Plain, Refuse };

struct Port {
  std::string name;
  PortKind kind = PortKind::Module;
  std::string interfacePath;
};

struct Scenario {
  std::vector<Port> inputs;
  std::vector<Port> outputs;
  device::Config device;
  unsigned finishLateMs = 0;
  unsigned sendFailsFrom = 0;  // 0: never
  // 0 in each: not at all.
  unsigned busyAt = 0;
  unsigned busyEvery = 0;
  unsigned busyFrom = 0;
  unsigned holdFrom = 0;
  bool blockOutReset = false;
  bool blockInReset = false;
  bool blockInClose = false;
  bool realtimeInReplies = false;
  bool splitReplies = false;
  bool emptyHandbacks = false;
  bool refuseInPrepare = false;
  bool refuseInAdd = false;
  unsigned refuseAddsFrom = 0;
  unsigned refuseAddsCount = 0;
  unsigned goneAt = 0;
  bool goneIsInput = false;
  std::string imagePath;
  std::string logPath;
};

// The scenario of this text; problem says what could not be read ("" when all).
Scenario ParseScenario(const std::string& text, std::string& problem);

}  // namespace rig
