#include "midi/port_choice.h"

#include <cstring>

#include "midi/device_names.h"
#include "shared/name_prefix.h"

namespace {

const char* g_chosenName = nullptr;

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameFolded(const char* a, const char* b) {
  for (; *a != '\0' && Fold(*a) == Fold(*b); ++a, ++b) {
  }
  return *a == '\0' && *b == '\0';
}

bool ContainsFolded(const char* text, const char* part) {
  const std::size_t length = std::strlen(part);
  for (const char* at = text; *at != '\0'; ++at) {
    if (NameHasPrefix(at, part, length)) return true;
  }
  return length == 0;
}

// Asks a port, known by its index, for its device interface path: its size
// in bytes first, then the wide text itself.
template <typename Handle, typename Message>
void ReadInterfacePath(UINT index, Message message, char (&path)[kInterfacePathSize]) {
  path[0] = '\0';
  const Handle port = reinterpret_cast<Handle>(static_cast<UINT_PTR>(index));
  ULONG size = 0;
  if (message(port, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&size), 0) !=
      MMSYSERR_NOERROR) {
    return;
  }
  WCHAR wide[kInterfacePathSize] = {};
  if (size < sizeof(WCHAR) || size > sizeof wide) return;
  if (message(port, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(wide), size) != MMSYSERR_NOERROR)
    return;
  std::size_t i = 0;
  for (; i + 1 < kInterfacePathSize && i < size / sizeof(WCHAR) && wide[i] != 0; ++i) {
    path[i] = wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?';
  }
  path[i] = '\0';
}

// The transports of Windows MIDI Services whose endpoints are no device, as
// the interface path names them after its "MIDIU_": loopback pairs (LOOP),
// basic loopbacks (BLOOP), virtual devices' app-to-app endpoints (APP) and the
// service's diagnostics (DIAG). USB (KS, KSA), network and Bluetooth
// endpoints can be a module and stay.
constexpr const char* kNoDeviceTransports[] = {"#MIDIU_LOOP_", "#MIDIU_BLOOP_", "#MIDIU_APP_",
                                               "#MIDIU_DIAG_"};

PortExclusion Exclusion(const char* path, const char* name) {
  if (IsNoDevicePort(path, name)) return PortExclusion::NoDevice;
  if (g_chosenName != nullptr && !ContainsFolded(name, g_chosenName)) return PortExclusion::NotNamed;
  return PortExclusion::None;
}

// The name with what WinMM adds to a device's further ports set aside:
// "MIDIIN2 (X)" and "MIDIOUT2 (X)" both give "2 (X)", or "X" when the port
// number goes too. Any other name is kept whole.
void NameKey(const char* name, bool withoutNumber, char (&key)[MAXPNAMELEN * 2]) {
  std::strncpy(key, name, sizeof key - 1);
  key[sizeof key - 1] = '\0';
  const char* rest = nullptr;
  if (NameHasPrefix(name, "MIDIIN", 6)) rest = name + 6;
  if (NameHasPrefix(name, "MIDIOUT", 7)) rest = name + 7;
  if (rest == nullptr || *rest < '0' || *rest > '9') return;
  const char* digits = rest;
  while (*rest >= '0' && *rest <= '9') ++rest;
  const std::size_t length = std::strlen(rest);
  if (length < 3 || rest[0] != ' ' || rest[1] != '(' || rest[length - 1] != ')') return;
  if (withoutNumber) {
    std::memcpy(key, rest + 2, length - 3);
    key[length - 3] = '\0';
  } else {
    std::strncpy(key, digits, sizeof key - 1);
    key[sizeof key - 1] = '\0';
  }
}

}  // namespace

void ChooseDevicesNamed(const char* part) {
  g_chosenName = (part != nullptr && part[0] != '\0') ? part : nullptr;
}

const char* ChosenDeviceName() { return g_chosenName; }

void InputInterfacePath(UINT index, char (&path)[kInterfacePathSize]) {
  ReadInterfacePath<HMIDIIN>(index, midiInMessage, path);
}

void OutputInterfacePath(UINT index, char (&path)[kInterfacePathSize]) {
  ReadInterfacePath<HMIDIOUT>(index, midiOutMessage, path);
}

bool IsNoDevicePort(const char* interfacePath, const char* name) {
  if (interfacePath[0] != '\0') {
    for (const char* transport : kNoDeviceTransports) {
      if (ContainsFolded(interfacePath, transport)) return true;
    }
    return false;
  }
  // Localised or renamed loopbacks pass this: only the path would tell them.
  return IsLoopbackPort(name) || NameHasPrefix(name, "Default Basic App Loopback", 26);
}

PortExclusion InputExclusion(UINT index, const char* name) {
  char path[kInterfacePathSize];
  InputInterfacePath(index, path);
  return Exclusion(path, name);
}

PortExclusion OutputExclusion(UINT index, const char* name) {
  char path[kInterfacePathSize];
  OutputInterfacePath(index, path);
  return Exclusion(path, name);
}

long OutputOfInput(UINT input, const char* inputName) {
  char inputPath[kInterfacePathSize];
  InputInterfacePath(input, inputPath);
  char inputKey[MAXPNAMELEN * 2];
  char inputBare[MAXPNAMELEN * 2];
  NameKey(inputName, false, inputKey);
  NameKey(inputName, true, inputBare);

  const UINT outputs = midiOutGetNumDevs();
  long sameKey = -1;
  long sameBare = -1;
  long samePath = -1;
  for (UINT index = 0; index < outputs; ++index) {
    const MIDIOUTCAPSA caps = OutputCaps(index);
    char path[kInterfacePathSize];
    OutputInterfacePath(index, path);
    if (Exclusion(path, caps.szPname) != PortExclusion::None) continue;
    if (SameFolded(caps.szPname, inputName)) return static_cast<long>(index);
    char key[MAXPNAMELEN * 2];
    NameKey(caps.szPname, false, key);
    if (sameKey < 0 && SameFolded(key, inputKey)) sameKey = static_cast<long>(index);
    NameKey(caps.szPname, true, key);
    if (sameBare < 0 && SameFolded(key, inputBare)) sameBare = static_cast<long>(index);
    if (samePath < 0 && inputPath[0] != '\0' && std::strcmp(path, inputPath) == 0)
      samePath = static_cast<long>(index);
  }
  if (sameKey >= 0) return sameKey;
  if (sameBare >= 0) return sameBare;
  return samePath;
}

PortPlan ChoosePorts() {
  PortPlan plan;
  plan.listedInputs = midiInGetNumDevs();
  for (UINT index = 0; index < plan.listedInputs; ++index) {
    const PortExclusion exclusion = InputExclusion(index, InputCaps(index).szPname);
    if (exclusion == PortExclusion::NotNamed) ++plan.namedOut;
    if (exclusion != PortExclusion::None) continue;
    if (plan.inputCount == 0) plan.inputStart = static_cast<std::uint16_t>(index);
    ++plan.inputCount;
  }
  if (plan.inputCount != 1) return plan;
  // The output of the module's own device, so that no synthesizer listed
  // before it gets the firmware; only where none is known, the first output
  // past the system's synthesizer.
  plan.ownOutput = OutputOfInput(plan.inputStart, InputCaps(plan.inputStart).szPname);
  if (plan.ownOutput >= 0) {
    plan.outputStart = static_cast<std::uint16_t>(plan.ownOutput);
    plan.outputWhy = "the input's own device";
    return plan;
  }
  const auto outputCount = static_cast<std::uint16_t>(midiOutGetNumDevs());
  // Device 0 is the system's own synthesizer on most machines: start past it.
  if (outputCount > 1 && IsSystemSynth(OutputCaps(0).szPname)) plan.outputStart = 1;
  plan.outputWhy = plan.outputStart == 1 ? "past the system's synthesizer" : "the first output";
  return plan;
}
