// What the interrupt handling off Windows asks of the rest of the platform.
// Both run on the signal-taking thread while the main thread is held still.
#pragma once

// Gives the terminal back the settings the pause found there, if the pause
// has changed them.
void RestoreTerminalAfterPause();
