/*
 * Gives the processes of one user exclusive file locks to take turns with, and reports a lock it
 * cannot get as text. A relative lock path goes through the lock folder, which is made and checked
 * again for each such lock; an absolute path skips that. The lock is a non-blocking flock polled
 * until a deadline: it ends with the descriptor, and the file stays on disk. Taking a place tries
 * several locks without waiting and sleeps between rounds.
 */
#include "harness/user_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace testsupport {

LockFolder PrepareLockFolder(const std::string& chosen, const std::filesystem::path& base, uid_t uid) {
  const std::filesystem::path folder =
      chosen.empty() ? base / ("korvanel-e2e-" + std::to_string(uid)) : std::filesystem::path(chosen);
  // Only the last folder is made, so a missing parent is an error. A name that exists already goes
  // on to the checks below, since EEXIST does not tell what holds it.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return {{}, "the lock folder " + folder.string() + " cannot be made: " + std::strerror(errno)};
  }
  struct stat status {};
  if (!chosen.empty()) {
    // Named by the user: theirs to choose, a link to a folder included.
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      return {{}, "the lock folder " + folder.string() + " is not a folder"};
    }
    return {folder, ""};
  }
  // lstat sees a link itself, so a link to a folder fails S_ISDIR below, where stat would have
  // followed it. The mask 077 refuses any group or other bit: 0750 leaves 050.
  if (lstat(folder.c_str(), &status) != 0) {
    return {{}, "the lock folder " + folder.string() + ": " + std::strerror(errno)};
  }
  // Anyone may make a name in /tmp first: the default is used only when
  // nobody but this user can have put it there or can reach into it.
  if (!S_ISDIR(status.st_mode) || status.st_uid != uid || (status.st_mode & 077) != 0) {
    char what[96];
    std::snprintf(what, sizeof what, "%s, owner %u, mode %04o",
                  S_ISDIR(status.st_mode) ? "a folder" : "not a folder", static_cast<unsigned>(status.st_uid),
                  static_cast<unsigned>(status.st_mode & 07777));
    return {{},
            "the lock folder " + folder.string() + " is not this user's own (" + what +
                "): remove it, or name another folder in KORVANEL_E2E_LOCK_DIR"};
  }
  return {folder, ""};
}

LockFolder UserLockFolder() {
  const char* chosen = std::getenv("KORVANEL_E2E_LOCK_DIR");
  return PrepareLockFolder(chosen == nullptr ? "" : chosen, "/tmp", geteuid());
}

UserLock::UserLock(const std::filesystem::path& path, std::chrono::milliseconds limit) : path_(path) {
  if (path.is_relative()) {
    const LockFolder folder = UserLockFolder();
    if (folder.path.empty()) {
      problem_ = "no lock " + path.string() + ": " + folder.problem;
      return;
    }
    path_ = folder.path / path;
  }
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would hold
  // the lock on after this object closed its own.
  file_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (file_ < 0) {
    problem_ = "the lock " + path_.string() + " cannot be opened: " + std::strerror(errno);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Trying comes before the clock, so a limit of 0 still makes one attempt.
  while (flock(file_, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      close(file_);
      file_ = -1;
      // TakePlace looks for the words "was not free" to tell a busy lock from one that cannot be
      // opened: change both together.
      problem_ = "the lock " + path_.string() + " was not free within " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                 " s: another run holds it";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

UserLock::~UserLock() {
  if (file_ >= 0) close(file_);
}

std::unique_ptr<UserLock> TakePlace(const std::string& stem, unsigned count, std::chrono::milliseconds limit,
                                    std::string* problem) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (unsigned place = 0; place < count; ++place) {
      auto lock = std::make_unique<UserLock>(stem + "-" + std::to_string(place) + ".lock",
                                             std::chrono::milliseconds(0));
      if (lock->held()) return lock;
      // A lock that cannot even be opened stays so: no use waiting.
      if (lock->problem().find("was not free") == std::string::npos) {
        *problem = lock->problem();
        return nullptr;
      }
    }
    // Checked only after a full round, so even a limit of 0 tries every place once.
    if (std::chrono::steady_clock::now() >= deadline) {
      *problem = "none of the " + std::to_string(count) + " places " + stem + "-N.lock was free within " +
                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                 " s: other runs hold them all";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testsupport
