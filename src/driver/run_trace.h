// The trace and the log a run writes when asked (--verbose, --log FILE).
#pragma once

#include "driver/command_line.h"
#include "kit/kit_image.h"

// Opens the log and starts the trace. False, with a message on the error
// stream, when the log cannot be used: the run must then touch no MIDI device.
bool StartRunTrace(const CommandLine& line);

// The kit as validated: path, size, digest, records.
void TraceTheKit(const char* path, const KitImage& image);
