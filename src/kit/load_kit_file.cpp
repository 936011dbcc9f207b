#include "kit/kit_file.h"
bool LoadKitFile(WorkingState&) { return false; }
bool ReadHexValue(std::FILE*, std::uint32_t*) { return false; }
