#include "platform/platform.h"
HANDLE FindFirstFileA(const char*, WIN32_FIND_DATAA*) { return INVALID_HANDLE_VALUE; }
int FindClose(HANDLE) { return 1; }
