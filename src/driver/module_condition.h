// What the module holds, told to the person at it: an update stopped after a
// record went out leaves a firmware that will not start.
#pragma once

inline constexpr char kModuleConditionLine[] =
    "korvanel-update: the module holds an incomplete firmware: leave it switched on and run the update again.";

// Writes the line on standard error. afterSignal: a stop came, most likely
// in the middle of the progress line, so a line break goes first.
void TellModuleCondition(bool afterSignal = false);
