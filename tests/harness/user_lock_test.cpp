// The user's lock for the JACK turn: one holder at a time, a refusal that
// names the lock, a folder no other user can have made, and the same lock
// for scripts/bench as for the tests.
#include "harness/user_lock.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "harness/child_process.h"
#include "harness/temp_folder.h"

namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

unsigned Mode(const fs::path& path) {
  struct stat status {};
  lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

TEST(UserLock, OneHolderAtATimeAndARefusalNamesTheLock) {
  testsupport::TempFolder folder;
  const fs::path path = folder.path() / "turn.lock";
  {
    const testsupport::UserLock first(path, milliseconds(0));
    ASSERT_TRUE(first.held()) << first.problem();
    EXPECT_EQ(Mode(path), 0600u);
    const testsupport::UserLock second(path, milliseconds(50));
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(Has(second.problem(), path.string() + " was not free within 0 s")) << second.problem();
  }
  EXPECT_TRUE(testsupport::UserLock(path, milliseconds(0)).held());

  // A link in the lock's place is not followed.
  fs::create_symlink(folder.path() / "elsewhere", folder.path() / "link.lock");
  const testsupport::UserLock linked(folder.path() / "link.lock", milliseconds(0));
  EXPECT_FALSE(linked.held());
  EXPECT_TRUE(Has(linked.problem(), (folder.path() / "link.lock").string() + " cannot be opened"))
      << linked.problem();
  EXPECT_FALSE(fs::exists(folder.path() / "elsewhere"));
}

TEST(UserLock, TheDefaultFolderIsTheUsersOwnAndClosedToEveryoneElse) {
  const uid_t uid = geteuid();
  const std::string name = "korvanel-e2e-" + std::to_string(uid);
  struct Case {
    const char* what;
    void (*make)(const fs::path& folder);
    bool taken;
  };
  const Case cases[] = {
      {"missing: made 0700", [](const fs::path&) {}, true},
      {"made before by the user, 0700", [](const fs::path& f) { mkdir(f.c_str(), 0700); }, true},
      {"open to others",
       [](const fs::path& f) {
         mkdir(f.c_str(), 0700);
         chmod(f.c_str(), 0777);
       },
       false},
      {"readable by the group",
       [](const fs::path& f) {
         mkdir(f.c_str(), 0700);
         chmod(f.c_str(), 0750);
       },
       false},
      {"a link to a folder of the user's",
       [](const fs::path& f) {
         mkdir((f.string() + "-real").c_str(), 0700);
         fs::create_directory_symlink(f.string() + "-real", f);
       },
       false},
      {"a file", [](const fs::path& f) { std::ofstream{f}; }, false},
  };
  for (const Case& c : cases) {
    testsupport::TempFolder base;
    const fs::path folder = base.path() / name;
    c.make(folder);
    const testsupport::LockFolder chosen = testsupport::PrepareLockFolder("", base.path(), uid);
    if (c.taken) {
      EXPECT_EQ(chosen.path, folder) << c.what << ": " << chosen.problem;
      EXPECT_EQ(Mode(folder), 0700u) << c.what;
    } else {
      EXPECT_EQ(chosen.path, fs::path()) << c.what;
      EXPECT_TRUE(Has(chosen.problem, folder.string() + " is not this user's own"))
          << c.what << ": " << chosen.problem;
      EXPECT_TRUE(Has(chosen.problem, "KORVANEL_E2E_LOCK_DIR")) << chosen.problem;
    }
  }

  // Made by another user first: only root can show it here.
  testsupport::TempFolder base;
  const fs::path folder = base.path() / name;
  mkdir(folder.c_str(), 0700);
  if (uid == 0 && chown(folder.c_str(), 65534, 65534) == 0) {
    EXPECT_EQ(testsupport::PrepareLockFolder("", base.path(), uid).path, fs::path());
  }

  // A folder the user names is theirs to choose, as it is; it is made when missing.
  EXPECT_EQ(testsupport::PrepareLockFolder(base.path().string(), "/nowhere", uid).path, base.path());
  EXPECT_EQ(testsupport::PrepareLockFolder((base.path() / "new").string(), "/nowhere", uid).path,
            base.path() / "new");
  EXPECT_TRUE(fs::is_directory(base.path() / "new"));
  base.Write("file", "");
  EXPECT_TRUE(Has(testsupport::PrepareLockFolder((base.path() / "file").string(), "/nowhere", uid).problem,
                  "is not a folder"));
}

// What scripts/lib/jack-turn.sh prints for the lock NAME, "" when it refuses.
std::string ScriptLock(const testsupport::Environment& environment, const std::string& prelude = "") {
  testsupport::ChildOptions options;
  options.environment = environment;
  const testsupport::RunResult run = testsupport::RunChild(
      {"bash", "-c", prelude + ". \"$0\" && jack_turn_lock turn.lock", KORVANEL_JACK_TURN_SCRIPT}, options);
  return run.exitStatus == 0 ? run.out : "";
}

TEST(UserLock, ScriptsTakeTheSameLockAsTheTests) {
  testsupport::TempFolder chosen;
  const char* before = std::getenv("KORVANEL_E2E_LOCK_DIR");
  const std::string kept = before == nullptr ? "" : before;

  for (const std::string& override :
       {chosen.path().string(), (chosen.path() / "sub").string(), std::string()}) {
    setenv("KORVANEL_E2E_LOCK_DIR", override.c_str(), 1);
    const testsupport::LockFolder folder = testsupport::UserLockFolder();
    ASSERT_NE(folder.path, fs::path()) << folder.problem;
    EXPECT_EQ(ScriptLock({{"KORVANEL_E2E_LOCK_DIR", override}}), (folder.path / "turn.lock").string() + "\n")
        << override;
  }
  if (before == nullptr) {
    unsetenv("KORVANEL_E2E_LOCK_DIR");
  } else {
    setenv("KORVANEL_E2E_LOCK_DIR", kept.c_str(), 1);
  }

  // Both refuse a default folder that is not the user's: one made here, for
  // a user there is none of.
  uid_t nobody = 4242;
  while (getpwuid(nobody) != nullptr) ++nobody;
  const fs::path foreign = "/tmp/korvanel-e2e-" + std::to_string(nobody);
  ASSERT_FALSE(fs::exists(foreign));
  mkdir(foreign.c_str(), 0700);
  EXPECT_EQ(testsupport::PrepareLockFolder("", "/tmp", nobody).path, fs::path());
  EXPECT_EQ(ScriptLock({{"KORVANEL_E2E_LOCK_DIR", ""}}, "id() { echo " + std::to_string(nobody) + "; }; "),
            "");
  rmdir(foreign.c_str());
}

}  // namespace

namespace {

// At most count holders at once, the next one waiting for any of them.
TEST(UserLock, PlacesHoldAtMostTheirCountAndAFreedOneIsTakenAgain) {
  testsupport::TempFolder folder;
  const std::string stem = (folder.path() / "place").string();
  std::string problem;
  auto first = testsupport::TakePlace(stem, 2, milliseconds(0), &problem);
  auto second = testsupport::TakePlace(stem, 2, milliseconds(0), &problem);
  ASSERT_TRUE(first && second) << problem;
  EXPECT_NE(first->path(), second->path());
  EXPECT_EQ(testsupport::TakePlace(stem, 2, milliseconds(50), &problem), nullptr);
  EXPECT_TRUE(Has(problem, "none of the 2 places " + stem + "-N.lock was free")) << problem;
  const fs::path freed = first->path();
  first.reset();
  auto third = testsupport::TakePlace(stem, 2, milliseconds(0), &problem);
  ASSERT_TRUE(third) << problem;
  EXPECT_EQ(third->path(), freed);
}

}  // namespace
