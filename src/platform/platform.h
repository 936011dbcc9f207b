// The one place that decides which platform declarations are in force.
// Windows gets the real system headers; everywhere else gets our own
// declarations with the same names, answered by whichever layer is linked
// (RtMidi in the product, the scriptable fake in the tests).
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmsystem.h>
#else
#include "platform/posix/winmm_api.h"
#include "platform/posix/find_file_api.h"
#endif

// Runs the console's "pause" and waits until it has ended. Windows hands it
// to the command interpreter; elsewhere a small prompt of our own does the same.
void RunPauseCommand();

#include <cstdio>

// Opens the kit file by name for reading as raw bytes; null when it cannot be
// read as a file (also for a directory, which a POSIX fopen would accept).
std::FILE* OpenKitFile(const char* name);
