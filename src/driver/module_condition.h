// What the module holds, told to the person at it. An update stopped after a
// record went out leaves a firmware that will not start: the module must stay
// switched on for another run. This is said on every such ending, asked or
// not, and only then.
#pragma once

inline constexpr char kModuleConditionLine[] =
    "korvanel-update: the module holds an incomplete firmware: leave it switched on and run the update "
    "again.";

// A new run: nothing told yet.
void ResetModuleCondition();

// Writes the line on standard error, with one write, when a record's
// transmission began and the module does not hold the whole kit; nothing
// otherwise, and nothing after the first time in a run. kitChanged: the kit
// file changed between its reading and the verdict, so whatever the module
// answered, the update must be run again with the finished file: the line
// says so, and is told even when the module took every record.
// Lock-free and allocation-free.
void TellModuleCondition(bool kitChanged = false);

// The same after a stop (Ctrl+C and the other ending signals; on Windows
// also Ctrl+Break and the console's close), from whichever thread takes it,
// the main thread held anywhere: the stop most likely cut the progress line
// short (and the terminal shows "^C"), so a line break goes first, unless
// lineEnded: the trace's own lines on the error stream have just ended one.
void TellModuleConditionAfterStop(bool lineEnded = false);
