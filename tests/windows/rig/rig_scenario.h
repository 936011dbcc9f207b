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
  std::string imagePath;
  std::string logPath;
};

// The scenario of this text; problem says what could not be read ("" when all).
Scenario ParseScenario(const std::string& text, std::string& problem);

}  // namespace rig
