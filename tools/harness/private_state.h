// What JACK and the updater keep per user, made this process's own, so that
// tests, benchmarks and other programs of the same user beside it cannot
// disturb it, nor it them. libjack keeps all of it in /dev/shm, whatever
// server it belongs to: the table of at most 8 servers, each client's socket
// (named by the client alone, so two clients of one name on two servers take
// each other's) and the metadata database (removed by whichever server stops
// first). The updater keeps its turn in HOME.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// Gives this process, and every process it starts from then on, an empty
// /dev/shm of its own: a tmpfs in a mount namespace of its own (in a user
// namespace of its own first, for a user other than root). Tried in a child
// first, so a kernel or sandbox that refuses it leaves this process as it
// was. "" when done, else why not. Call it before the process starts
// threads of its own.
std::string TakeSharedMemoryOfItsOwn();

// Points HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_STATE_HOME, XDG_CACHE_HOME
// and XDG_RUNTIME_DIR at folders made under folder (0700), for this process
// and whatever it starts.
void TakeHomeOfItsOwn(const std::filesystem::path& folder);

}  // namespace testsupport
