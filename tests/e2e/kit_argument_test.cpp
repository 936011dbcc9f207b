// What a person types wrong, through a real JACK server with the module on
// it: a mistyped kit name, two names, the log pointed at a kit. The module
// must receive nothing (its program logs every message it gets), the kit's
// bytes stay as they were, and the output and exit status are exact. One
// server for the table, each case in a folder of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "e2e_texts.h"
#include "harness/temp_folder.h"
#include "kit/kit_builder.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using namespace e2e::texts;

const std::string kUsage =
    "usage: korvanel-update [--device NAME] [--verbose] [--log FILE] [KIT]\n"
    "       korvanel-update --list [--device NAME] | --help | --version\n";

std::string NotFound(const std::string& name) { return "Error: File '" + name + "' is not found.\n\n"; }
std::string KitLog(const std::string& log, const char* why) {
  return "korvanel-update: cannot use '" + log + "' as the log: " + why + "\n";
}

struct MistakeCase {
  const char* name;
  std::function<void(const fs::path&)> prepare;  // more files beside the folder's KORVANEL_OLD.kit
  std::vector<std::string> arguments;
  std::string out;
  std::string err;
  int exitStatus;
};

std::vector<MistakeCase> Cases() {
  const auto nothing = [](const fs::path&) {};
  return {
      {"MistypedExtension",
       nothing,
       {"../new/KORVANEL_V3.kt"},
       kBanner + NotFound("../new/KORVANEL_V3.kt") + kPause,
       "",
       1},
      {"NameWithoutExtension",
       nothing,
       {"../new/KORVANEL_V3"},
       kBanner + NotFound("../new/KORVANEL_V3") + kPause,
       "",
       1},
      {"TwoKitsNamed",
       nothing,
       {"KORVANEL_OLD.kit", "KORVANEL_V3.kit"},
       "",
       "korvanel-update: a second kit named: 'KORVANEL_V3.kit' (name one kit at most)\n" + kUsage,
       2},
      {"LogNamedAfterTheKit",
       nothing,
       {"--log", "KORVANEL_OLD.kit"},
       "",
       KitLog("KORVANEL_OLD.kit", "a name ending in .kit is a kit's"),
       2},
      {"LogByAnotherPathToTheKit",
       nothing,
       {"--log=./KORVANEL_OLD.kit"},
       "",
       KitLog("./KORVANEL_OLD.kit", "a name ending in .kit is a kit's"),
       2},
      {"LogNamedAfterAnotherKit",
       nothing,
       {"--log", "KORVANEL_V3.KIT"},
       "",
       KitLog("KORVANEL_V3.KIT", "a name ending in .kit is a kit's"),
       2},
      {"LogThroughALinkToTheKit",
       [](const fs::path& f) { fs::create_symlink("KORVANEL_OLD.kit", f / "run.log"); },
       {"--log", "run.log"},
       "",
       KitLog("run.log", "it is a kit file"),
       2},
  };
}

TEST(KitArgumentOverJack, NothingReachesTheModule) {
  e2e::JackServer server;
  ASSERT_TRUE(server.ready()) << "jackd did not start";
  e2e::DeviceProgram device(server, {});
  ASSERT_TRUE(device.ready()) << device.Log();
  const std::string kit = kit::ToKitText(kit::MakeImage(std::vector<std::size_t>{40, 40}, 3));
  {
    // The updater finds the module on this server: what it does not send, it could have.
    e2e::ScratchFolder folder;
    const testsupport::RunResult list = e2e::RunUpdater(server, folder.path(), 30000ms, {"--list"});
    ASSERT_EQ(list.exitStatus, 0) << list.out;
  }

  for (const MistakeCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    e2e::ScratchFolder folder;
    e2e::WriteFile(folder.path() / "KORVANEL_OLD.kit", kit);
    c.prepare(folder.path());
    const testsupport::RunResult run = e2e::RunUpdater(server, folder.path(), 30000ms, c.arguments);
    ASSERT_FALSE(run.timedOut) << run.out;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(testsupport::ReadText(folder.path() / "KORVANEL_OLD.kit"), kit) << "the kit was written into";
    EXPECT_FALSE(fs::exists(folder.path() / "KORVANEL_V3.KIT"));
  }

  EXPECT_TRUE(device.StopAndReadImage().empty());
  EXPECT_EQ(device.Log().find("<-"), std::string::npos) << "the device received a message:\n" << device.Log();
}

}  // namespace
