#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/update_turn_name.h"

namespace {

int g_turn = -1;  // held open until given back, or to the end of the process

}  // namespace

#if defined(__linux__)

// An abstract socket name lives in the kernel only: no file of another user
// can stand in its place, and it goes with the process that bound it, however
// that process ends.
bool TakeUpdateTurn() {
  if (g_turn >= 0) return true;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // no socket to be had: nothing to tell us apart, so no refusal on a guess
  const std::string name = "korvanel-update/one-update-at-a-time" + UpdateTurnSuffix();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    close(fd);
    return false;
  }
  g_turn = fd;
  return true;
}

#else

// No abstract sockets here: a lock on a file in the user's own home, where
// no other user can put one.
bool TakeUpdateTurn() {
  if (g_turn >= 0) return true;
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') return true;
  const std::string path = std::string(home) + "/.korvanel-update" + UpdateTurnSuffix() + ".lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  g_turn = fd;
  return true;
}

#endif

void GiveBackUpdateTurn() {
  if (g_turn < 0) return;
  close(g_turn);
  g_turn = -1;
}
