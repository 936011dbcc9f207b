#include <cstdio>

#include "platform/platform.h"

// On Windows fopen already refuses a directory.
std::FILE* OpenKitFile(const char* name) { return std::fopen(name, "rb"); }
