// What the module holds, told to the person at it. An update stopped after a
// record went out leaves a firmware that will not start: the module must stay
// switched on for another run. This is said on every such ending, asked or
// not, and only then.
#pragma once

inline constexpr char kModuleConditionLine[] =
    "korvanel-update: the module holds an incomplete firmware: leave it switched on and run the update again.";

// A new run: nothing told, no clause.
void ResetModuleCondition();

// Writes the line on standard error, with one write, when a record's
// transmission began and the module does not hold the whole kit (or a
// clause was added); nothing otherwise, and nothing after the first time.
// Lock-free and allocation-free: also called from the signal-taking thread
// while the main thread is held anywhere. afterSignal: a signal came, most
// likely in the middle of the progress line (and the terminal's "^C"), so
// a line break goes first to give the words a line of their own.
void TellModuleCondition(bool afterSignal = false);

// A clause the line adds in front of its closing full stop, after "; ":
// for a kit file that changed while it was sent, the update must be run
// again with the finished file, whatever the module answered; so the line
// is told even when the module took every record. The clause is not copied.
void AddToModuleCondition(const char* clause);
