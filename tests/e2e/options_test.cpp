// The updater's options through a real JACK server with the device program
// on it: they tell, and touch nothing; --list names each device by its
// client and port.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "harness/child_process.h"
#include "kit/kit_builder.h"
#include "over_jack.h"

namespace {

using namespace std::chrono_literals;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Matches may overlap, since the search resumes one character after the last hit: "aa" is found
// twice in "aaa". An empty part would match at every position and once at the end, so it gives the
// text's length plus one.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class OptionsOverJack : public e2e::OverJack {
 protected:
  void SetUp() override {
    OverJack::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so the failure has to be
    // looked for here before a kit is written.
    if (HasFatalFailure()) return;
    // With a kit in the folder, a run that started an update by mistake would have records to
    // send.
    WriteKit(std::vector<std::size_t>{40, 40}, 3);
  }

  // Half of RunUpdater's default limit of 60 seconds.
  testsupport::RunResult Updater(const std::vector<std::string>& arguments) {
    return RunUpdater(30000ms, arguments);
  }
};

TEST_F(OptionsOverJack, TellAndTouchNothing) {
  e2e::DeviceProgram device(server_, {});
  ASSERT_TRUE(device.ready()) << device.Log();

  const testsupport::RunResult help = Updater({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_TRUE(Has(help.out, "usage: korvanel-update")) << help.out;
  const testsupport::RunResult version = Updater({"--version"});
  EXPECT_EQ(version.exitStatus, 0);
  // An option that is turned down ends with status 2, apart from the 1 of a list that finds no
  // update possible, and leaves standard output empty.
  const testsupport::RunResult refused = Updater({"--dry-run"});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_EQ(refused.out, "");

  const testsupport::RunResult list = Updater({"--list"});
  EXPECT_EQ(list.exitStatus, 0) << list.out;
  // jackd's clients find it by its name; PipeWire's, by its socket.
  const std::string system = server_.kind() == e2e::ServerKind::Jackd
                                 ? "the JACK server '" + server_.name() + "'\n"
                                 : "the JACK server '";
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // list opens with the MIDI system.
  EXPECT_EQ(list.out.rfind("MIDI system: " + system, 0), 0u) << list.out;
  // The device by client and port, in each direction.
  EXPECT_TRUE(Has(list.out, "   0  Korvanel III:MIDI Out")) << list.out;
  EXPECT_TRUE(Has(list.out, "   0  Korvanel III:MIDI In")) << list.out;
  // One input and one output of the single device make the two.
  EXPECT_EQ(Count(list.out, "would be opened"), 2u) << list.out;
  EXPECT_TRUE(Has(list.out, "An update could start.\n")) << list.out;
  EXPECT_EQ(list.err, "");

  // The image shows only accepted records; the log check after it also catches a message that
  // stored nothing.
  EXPECT_TRUE(device.StopAndReadImage().empty());
  EXPECT_FALSE(Has(device.Log(), "<-")) << "the device received a message:\n" << device.Log();
}

TEST_F(OptionsOverJack, ListShowsBothOfTwoDevices) {
  e2e::DeviceProgram first(server_, {}, "Korvanel III");
  e2e::DeviceProgram second(server_, {}, "Other Module");
  ASSERT_TRUE(first.ready()) << first.Log();
  ASSERT_TRUE(second.ready()) << second.Log();

  const testsupport::RunResult list = Updater({"--list"});
  // Listing works here, yet the status is 1 because two devices rule out an update.
  EXPECT_EQ(list.exitStatus, 1) << list.out;
  EXPECT_TRUE(Has(list.out, "MIDI input devices: 2 counted (an update needs exactly 1)\n")) << list.out;
  EXPECT_TRUE(Has(list.out, "Korvanel III:MIDI Out")) << list.out;
  EXPECT_TRUE(Has(list.out, "Other Module:MIDI Out")) << list.out;
  EXPECT_TRUE(
      Has(list.out, "2 MIDI input devices: the module must be the only one (or choose it with --device).\n"))
      << list.out;
  EXPECT_TRUE(Has(list.out, "An update cannot start.\n")) << list.out;
}

}  // namespace
