#pragma once

#include "driver/working_state.h"

// Streams every record to the device; true when the update finished.
bool TransferKitImage(const WorkingState& state);
