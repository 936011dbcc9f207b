// Locks one user's runs take in turn across processes (the JACK servers of
// the end-to-end tests and scripts/bench). They live in a folder of that
// user's own, so no other user can create, hold or remove them:
// KORVANEL_E2E_LOCK_DIR when set (taken as given, made if missing), else
// /tmp/korvanel-e2e-UID, made 0700 and refused unless it is a real folder
// owned by the user and closed to everyone else. scripts/lib/jack-turn.sh
// chooses the same place.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

namespace testsupport {

struct LockFolder {
  std::filesystem::path path;  // empty when it cannot be used
  std::string problem;         // why not, naming the folder
};

// The folder for chosen (the override, "" for none), with the default under
// base for uid; made when missing.
LockFolder PrepareLockFolder(const std::string& chosen, const std::filesystem::path& base, uid_t uid);
// This process's: KORVANEL_E2E_LOCK_DIR, /tmp, the effective user.
LockFolder UserLockFolder();

// An exclusive lock on a file, held while this lives.
class UserLock {
 public:
  // The file at path, waited for up to limit; a bare name is a file in the
  // user's lock folder.
  UserLock(const std::filesystem::path& path, std::chrono::milliseconds limit);
  ~UserLock();
  UserLock(const UserLock&) = delete;
  UserLock& operator=(const UserLock&) = delete;

  bool held() const { return file_ >= 0; }
  const std::filesystem::path& path() const { return path_; }
  // Why it is not held, naming the lock; empty when held.
  const std::string& problem() const { return problem_; }

 private:
  std::filesystem::path path_;
  std::string problem_;
  int file_ = -1;
};

// One of count places, held while it lives: the locks stem-0.lock to
// stem-(count-1).lock in the user's lock folder, the first free one taken,
// waited for up to limit. So at most count holders run at once, across all of
// the user's processes.
std::unique_ptr<UserLock> TakePlace(const std::string& stem, unsigned count, std::chrono::milliseconds limit,
                                    std::string* problem);

}  // namespace testsupport
