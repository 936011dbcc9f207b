// Which of the system's MIDI ports the updater may take for the module: the
// ports that are devices at all, those the user named with --device, and the
// output that belongs to the input chosen. The device stage and the device
// list ask the same questions here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Only ports whose names contain part (letter case aside) are counted and
// opened from now on; null or empty: every device. The text is kept, not copied.
void ChooseDevicesNamed(const char* part);
const char* ChosenDeviceName();

// The device interface path the system gives for a port, as ASCII ('?' for
// anything else), "" when it gives none. Windows MIDI Services names its own
// endpoints there (\\?\SWD#MMDEVAPI#MIDIU_LOOP_A_DEFAULT_0_0#{...}).
constexpr std::size_t kInterfacePathSize = 512;
void InputInterfacePath(UINT index, char (&path)[kInterfacePathSize]);
void OutputInterfacePath(UINT index, char (&path)[kInterfacePathSize]);

// Ports the system lists that are no device: Windows MIDI Services'
// loopbacks (its default pair, its basic loopbacks and the user's own), the
// app-to-app endpoints of its virtual devices and its diagnostics endpoints,
// known by their interface paths; where the system gives no path, its
// default loopbacks by their names.
bool IsNoDevicePort(const char* interfacePath, const char* name);

// Why a port is not one the updater may count or open, or null when it may.
enum class PortExclusion { None, NoDevice, NotNamed };
PortExclusion InputExclusion(UINT index, const char* name);
PortExclusion OutputExclusion(UINT index, const char* name);

// The output of the same device as the input: the same name; else the same
// name once the direction and port number that WinMM adds ("MIDIIN2 (X)",
// "MIDIOUT2 (X)") are set aside; else the same device interface path (off
// Windows the layer gives the ports of one client one path). -1 when no
// output that may be opened matches.
long OutputOfInput(UINT input, const char* inputName);

// The ports an update takes, decided in one place for the device stage and
// for --list, so the list can never show other ports than an update opens.
struct PortPlan {
  UINT listedInputs = 0;         // as the system lists them
  std::uint16_t inputCount = 0;  // those that may be counted: devices, named with --device
  std::uint16_t namedOut = 0;    // those left out for not being named with --device
  std::uint16_t inputStart = 0;  // the first counted input, where the input search starts
  // With exactly one input counted: the output of its own device (-1 when
  // none is known), and where the output search starts: there, else past
  // the system's synthesizer when it stands first among several, else 0.
  long ownOutput = -1;
  std::uint16_t outputStart = 0;
  const char* outputWhy = nullptr;  // which of the three, in words
};
PortPlan ChoosePorts();
