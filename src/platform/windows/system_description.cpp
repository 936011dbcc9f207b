// The operating system as the log names it. GetVersionEx answers by the
// program's manifest, not the system; ntdll's RtlGetVersion tells the truth.
#include <cstdio>

#include "platform/platform.h"

namespace {

using RtlGetVersionCall = LONG(WINAPI*)(OSVERSIONINFOW*);

}  // namespace

void DescribeOperatingSystem(char* into, std::size_t size) {
  if (size == 0) return;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  const auto call = ntdll != nullptr ? reinterpret_cast<RtlGetVersionCall>(
                                           reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                                     : nullptr;
  if (call == nullptr || call(&version) != 0) {
    std::snprintf(into, size, "Windows");
    return;
  }
  std::snprintf(into, size, "Windows %lu.%lu.%lu", static_cast<unsigned long>(version.dwMajorVersion),
                static_cast<unsigned long>(version.dwMinorVersion),
                static_cast<unsigned long>(version.dwBuildNumber));
}

const char* MidiSystemName(MidiSystemWording wording) {
  return wording == MidiSystemWording::Listed ? "Windows' MIDI devices" : "WinMM";
}
