#pragma once

// The whole run of the updater, as main runs it: banner, stages, ending.
// Returns the process's exit status: 0 only after a finished update.
int UpdaterMain(int argc, char** argv, char** envp);
