#include "platform/platform.h"
#include <cstdio>
void RunPauseCommand() { std::printf("Press any key to continue . . . \n"); }
