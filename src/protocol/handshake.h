#pragma once

#include "driver/working_state.h"

// Asks the device who it is; true when it answers with the kit's model code.
bool RunHandshake(const WorkingState& state);
