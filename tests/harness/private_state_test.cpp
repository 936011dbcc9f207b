// A process that takes /dev/shm of its own: what it and its children make
// there stays out of everyone else's.
#include "harness/private_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(PrivateState, SharedMemoryOfItsOwnIsSeenByItsChildrenAndNobodyElse) {
  const std::string name = "korvanel-private-state-" + std::to_string(getpid());
  const fs::path mine = fs::path("/dev/shm") / name;
  const uid_t user = getuid();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!testsupport::TakeSharedMemoryOfItsOwn().empty()) _exit(77);
    // Empty at first, then holding what it made, for a program it starts
    // too; and still this user's.
    if (!fs::is_empty("/dev/shm")) _exit(3);
    std::ofstream(mine) << "x";
    _exit(std::system(("test -e " + mine.string()).c_str()) == 0 && getuid() == user ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "this kernel or sandbox gives no mount namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(mine));
}

}  // namespace
