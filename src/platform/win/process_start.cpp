// Windows' C runtime keeps the numbers 0 to 2 for the standard streams even
// when the program was started without them, so no file opened later takes
// one; and Ctrl+C keeps the console's default action.
#include "platform/platform.h"

void OpenMissingStandardStreams() {}
void HandleInterrupts() {}
