#include "platform/platform.h"
std::FILE* OpenKitFile(const char* name) { return std::fopen(name, "rb"); }
