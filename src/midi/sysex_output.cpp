#include "midi/sysex_output.h"
std::uint16_t SendSysEx(const std::uint8_t*, std::uint16_t) { return 1; }
void ByteToHex(std::uint8_t, char*) {}
