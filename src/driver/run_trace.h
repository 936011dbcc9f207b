// The trace and the log a run writes when asked (--verbose, --log FILE): its
// first line, the kit, and the closing lines.
#pragma once

#include "driver/command_line.h"
#include "kit/kit_image.h"

// Opens the log and starts the trace with its first line. False, with a
// message on the error stream, when the log cannot be used: the run must then
// touch no MIDI device.
bool StartRunTrace(const CommandLine& line);

// The kit as validated: its file (absolute path, size, digest) and its
// image (size, digest, records).
void TraceTheKit(const char* path, const KitImage& image);

// The closing lines: the verdict with its reason, the time, and what the
// module holds. exitStatus: the run's; signalNumber: the ending signal, 0
// for none. Written once; lock-free and allocation-free, for the
// signal-taking thread too.
void TraceClosingLines(int exitStatus, int signalNumber);
