// Pauses and timer requests off Windows.
#include <time.h>

#include "platform/platform.h"

void Sleep(DWORD milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0) {
  }
}

// The system timer here already resolves a millisecond.
MMRESULT timeBeginPeriod(UINT) { return MMSYSERR_NOERROR; }
MMRESULT timeEndPeriod(UINT) { return MMSYSERR_NOERROR; }
