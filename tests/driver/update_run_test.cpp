// Whole updates in-process: the real UpdaterMain, the fake MIDI system and the
// substitute device on its far end, standard output compared byte for byte.
// The protocol's endings (the handshake's answers, refusals to the limit, the
// finished device, the output lost) are the fault matrix's rows (tests/matrix).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "device/substitute_device.h"
#include "fake/fake_midi.h"
#include "kit/kit_builder.h"
#include "protocol/statuses.h"
#include "support/update_outcome.h"

namespace {

using namespace inproc;

// The sizes add up to 100, so the byte offset at which a record starts is also its percentage: 0,
// 30 and 70 in the expected progress lines.
const Bytes kThreeRecords = kit::MakeImage(std::vector<std::size_t>{30, 40, 30}, 7);  // 100 bytes

TEST(UpdateRunTest, EveryRecordAccepted) {
  const Outcome o = Update(kThreeRecords, DeviceConfig());
  EXPECT_EQ(o.out,
            kHeader + ProgressLine('-', 0) + ProgressLine('-', 30) + ProgressLine('\\', 70) + kAllAccepted);
  EXPECT_EQ(o.exitStatus, 0);
  EXPECT_EQ(o.accepted, kThreeRecords);
  ExpectPortsClosed();
}

// The kit file changed between its reading and the verdict (still being
// written, say): the verdict stands as the module answered, and the
// condition line says to run the update again with the finished file.
TEST(UpdateRunTest, AKitChangedWhileSentIsToldBesideTheVerdict) {
  struct Case {
    const char* name;
    std::function<void()> change;  // in the run's folder, once the first record is answered
  };
  const Case cases[] = {
      {"unchanged", [] {}},
      {"grown", [] { std::ofstream("KORVANEL.kit", std::ios::app) << " 00 04 00 00"; }},
      {"removed", [] { std::filesystem::remove("KORVANEL.kit"); }},
  };
  const std::string told = "with the finished kit file: it changed while it was sent";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned deliveries = 0;
    const Outcome o = Update(kThreeRecords, DeviceConfig(), OneOfEach(), [&](const device::Delivery& d) {
      if (!d.replies.empty() && ++deliveries == 2) c.change();
    });
    EXPECT_EQ(o.out,
              kHeader + ProgressLine('-', 0) + ProgressLine('-', 30) + ProgressLine('\\', 70) + kAllAccepted);
    EXPECT_EQ(o.exitStatus, 0);
    EXPECT_EQ(o.err.find(told) != std::string::npos, std::string(c.name) != "unchanged") << o.err;
  }
}

TEST(UpdateRunTest, DeviceStageFailures) {
  struct Case {
    const char* what;
    fake::Script script;
    std::string out;
  };
  fake::Script none;
  none.outputs = {{"Korvanel III"}};
  fake::Script two = OneOfEach();
  two.inputs.push_back({"Other"});
  fake::Script inRefused = OneOfEach();
  inRefused.inputs[0].openResult = MMSYSERR_ALLOCATED;
  fake::Script outRefused = OneOfEach();
  outRefused.outputs[0].openResult = MMSYSERR_ALLOCATED;
  const Case cases[] = {
      {"no input", none, kBanner + kOpen + "Error: Did not find the USB Audio device, please check!\n\n"},
      {"two inputs", two,
       kBanner + kOpen +
           "Error:Does your computer have identified 2 USB audiol devices, Please remove the other USB "
           "audiol "
           "devices!\n\n"},
      {"input refused", inRefused, kBanner + kOpen + "Error: The MIDI In of device is missing!\n\n"},
      {"output refused", outRefused,
       kBanner + kOpen + "MIDI IN DEVICE: Korvanel III\r\nError: The MIDI Out of device is missing!\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = Update(kThreeRecords, DeviceConfig(), c.script);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.exitStatus, 1);
    EXPECT_EQ(o.counters.requests, 0u);
  }
}

TEST(UpdateRunTest, OneByteMessageInTheHandshakeIsNoAnswer) {
  device::Config config = DeviceConfig();
  config.handshake = device::HandshakeAnswer::Silent;
  config.oneByteOnFirstRequest = true;
  fake::Script script = OneOfEach();
  script.logSleeps = false;
  const Outcome o = Update(kThreeRecords, config, script);
  EXPECT_EQ(o.out, kHeader + kNotResponding);
  EXPECT_EQ(o.counters.requests, 19u);
  // A reply is F0 to F7: a lone byte is kept for its rest, and cuts no wait short.
  EXPECT_EQ(fake::SleepCount(1), 19u * 100u) << "every request is given its full wait";
}

TEST(UpdateRunTest, AReplyWaitingBeforeTheFirstRequest) {
  device::Config config = DeviceConfig();
  config.replyBeforeRequest = true;
  config.handshake = device::HandshakeAnswer::Silent;
  const Outcome o = Update(kThreeRecords, config);
  EXPECT_EQ(o.out,
            kHeader + ProgressLine('-', 0) + ProgressLine('-', 30) + ProgressLine('\\', 70) + kAllAccepted);
  EXPECT_EQ(o.counters.requests, 1u);
}

TEST(UpdateRunTest, BothKindsOfFailureCountTogetherAndTheTwentiethDecides) {
  struct Case {
    bool lastIsStatus;
    std::string verdict;
  };
  for (const Case& c : {Case{true, kErrorLimit}, Case{false, kNotResponding}}) {
    SCOPED_TRACE(c.lastIsStatus);
    device::Config config = DeviceConfig();
    std::string expected = kHeader;
    for (unsigned t = 1; t <= 20; ++t) {
      // Statuses and lost replies alternate, ten of each, and the parity picks which comes last.
      // Transmission 20 is even, so with lastIsStatus true the even ones carry the status and the
      // 20th is a refusal; with false the odd ones do, and the 20th reply is lost.
      const bool status = (t % 2 == 0) == c.lastIsStatus;
      if (status) {
        config.statusForTransmission[t] = kStatusVerifyError;
      } else {
        config.dropReplyTo.insert(t);
      }
      expected += ProgressLine('-', 0);
      // A lost reply adds no text of its own, and the 20th failure prints only the verdict, so the
      // message follows statuses before the 20th alone.
      if (status && t < 20) expected += "\nThe download file verifies error!\n";
    }
    expected += c.verdict;
    const Outcome o = Update(kThreeRecords, config);
    EXPECT_EQ(o.out, expected);
    EXPECT_EQ(o.exitStatus, 1);
  }
}

TEST(UpdateRunTest, LostAcceptancesAreSentAgainAndStoredOnce) {
  device::Config config = DeviceConfig();
  // Transmission 2 repeats record 1, whose acceptance was lost, and is itself answered twice. The
  // accepted bytes equal the image only if a record sent again is not stored a second time and no
  // record is skipped.
  config.dropReplyTo = {1, 3, 4};
  config.doubleReplyTo = {2};
  const Outcome o = Update(kThreeRecords, config);
  EXPECT_EQ(o.exitStatus, 0);
  EXPECT_EQ(o.accepted, kThreeRecords);
}

TEST(UpdateRunTest, SpinnerTurnsWithAcceptedRecordsOnly) {
  const Bytes image = kit::MakeImage(std::vector<std::size_t>(10, 10), 11);  // 100 bytes
  device::Config config = DeviceConfig();
  config.statusForRecord[8] = {kStatusCrcError, 1};
  const Outcome o = Update(image, config);
  const std::string spinner = "--\\\\||//";
  std::string expected = kHeader;
  for (int r = 0; r < 8; ++r) expected += ProgressLine(spinner[r], r * 10);
  // Record 8 failed just after the spinner went from 7 back to 0: '/' again.
  expected +=
      kCrcError + ProgressLine('/', 70) + ProgressLine('-', 80) + ProgressLine('-', 90) + kAllAccepted;
  EXPECT_EQ(o.out, expected);
  EXPECT_EQ(o.accepted, image);
}

TEST(UpdateRunTest, RecordsAreCutIntoChunksOfTwentyThreeBytes) {
  const std::vector<std::size_t> sizes = {4, 23, 24, 46, 50};
  const Bytes image = kit::MakeImage(sizes, 5);
  const Outcome o = Update(image, DeviceConfig());
  EXPECT_EQ(o.exitStatus, 0);
  EXPECT_EQ(o.accepted, image);
  // Only the 9-byte handshake request is left out by its size. A chunk has two framing bytes
  // around two characters per record byte, so its message length is always even and cannot be 9.
  std::vector<std::size_t> chunkTexts;
  for (const auto& message : fake::SentMessages())
    if (message.size() != 9) chunkTexts.push_back(message.size() - 2);
  // By record: 4 bytes give 8 characters; 23 give 46; 24 give 46 and 2; 46 give 46 twice; 50 give
  // 46, 46 and 8. No chunk mixes bytes of two records, and there is no empty chunk after an exact
  // multiple of 23.
  EXPECT_EQ(chunkTexts, (std::vector<std::size_t>{8, 46, 46, 2, 46, 46, 46, 46, 8}));
  // A 1 ms pause follows every chunk, the last one of a record included.
  const auto calls = fake::Calls();
  unsigned chunksFollowedByPause = 0;
  // The bound keeps i + 2 inside the log. A chunk counts only when its send, the header's release
  // and the pause stand directly after one another.
  for (std::size_t i = 0; i + 2 < calls.size(); ++i)
    if (calls[i].rfind("midiOutLongMsg", 0) == 0 && calls[i] != "midiOutLongMsg(9)" &&
        calls[i + 1] == "midiOutUnprepareHeader" && calls[i + 2] == "Sleep(1)")
      ++chunksFollowedByPause;
  EXPECT_EQ(chunksFollowedByPause, 9u);
}

TEST(UpdateRunTest, EmptyKitIsRefusedBeforeAnyMidiCall) {
  const Outcome o = Update(Bytes{}, DeviceConfig());
  // The kit is checked after the banner and the opening line but before the ports are looked for,
  // so the refusal stands in place of the device messages.
  EXPECT_EQ(o.out, kBanner + kOpen + "Error: The upgrade file is error!\n\n");
  EXPECT_EQ(o.exitStatus, 1);
  EXPECT_EQ(fake::CallsExceptSleeps(), std::vector<std::string>{}) << "no MIDI device is touched";
}

// A second updater stops before it asks the MIDI system anything, even the
// count of its devices; a run gives its turn back before the closing pause,
// whatever its ending, so a window left open holds no other update up.
TEST(UpdateRunTest, SecondUpdaterStopsBeforeAnyMidiCall) {
  fake::Script script = OneOfEach();
  script.turnTaken = true;
  const Outcome o = Update(kThreeRecords, DeviceConfig(), script);
  EXPECT_EQ(o.out,
            kBanner + kOpen +
                "Error: Another update is running on this computer. Let it finish, then start this one "
                "again.\n\n");
  EXPECT_EQ(o.exitStatus, 1);
  EXPECT_EQ(fake::CallsExceptSleeps(), std::vector<std::string>{"TakeUpdateTurn"});
  EXPECT_EQ(fake::PauseCount(), 1u);

  struct Ending {
    const char* what;
    fake::Script script;
    device::Config device;
  };
  fake::Script noModule = OneOfEach();
  noModule.inputs.clear();
  device::Config silent = DeviceConfig();
  silent.silentFromRecord = 1;
  for (const Ending& ending :
       {Ending{"success", OneOfEach(), DeviceConfig()}, Ending{"no module", noModule, DeviceConfig()},
        Ending{"silent module", OneOfEach(), silent}}) {
    Update(kThreeRecords, ending.device, ending.script);
    EXPECT_EQ(fake::CallsExceptSleeps().front(), "TakeUpdateTurn") << ending.what;
    EXPECT_EQ(fake::PauseCount(), 1u) << ending.what;
    EXPECT_EQ(fake::PausesHoldingTurn(), 0u) << ending.what;
  }
}

// Another program on the module's input: named, and nothing is sent.
TEST(UpdateRunTest, ConnectedProgramIsNamedBeforeTheHandshake) {
  fake::Script script = OneOfEach();
  script.otherSenders = "seq24, a2j";
  const Outcome o = Update(kThreeRecords, DeviceConfig(), script);
  EXPECT_EQ(o.out,
            kHeader +
                "Error: Another program sends to the module's MIDI input: seq24, a2j. Close it or undo its "
                "connection, then start the update again.\n\n");
  EXPECT_EQ(o.exitStatus, 1);
  EXPECT_TRUE(fake::SentMessages().empty());
  ExpectPortsClosed();
}

// The 1 ms timer period is given back before the closing pause on every
// path that took it: a window waiting for a key must not hold it.
TEST(UpdateRunTest, TheTimerPeriodEndsBeforeThePause) {
  device::Config silent = DeviceConfig();
  silent.handshake = device::HandshakeAnswer::Silent;
  device::Config refusing = DeviceConfig();
  refusing.statusForRecord[2] = {0x20, 20};
  fake::Script noInput;
  noInput.outputs = {{"Korvanel III"}};
  struct Case {
    const char* what;
    Bytes image;
    device::Config config;
    fake::Script script;
  };
  const Case cases[] = {
      {"finished", kThreeRecords, DeviceConfig(), OneOfEach()},
      {"refused twenty times", kThreeRecords, refusing, OneOfEach()},
      {"not identified", kThreeRecords, silent, OneOfEach()},
      {"no device", kThreeRecords, DeviceConfig(), noInput},
      {"kit refused", Bytes{}, DeviceConfig(), OneOfEach()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Update(c.image, c.config, c.script);
    EXPECT_EQ(fake::PauseCount(), 1u);
    EXPECT_EQ(fake::PausesInFinePeriod(), 0u) << "the pause ran with the 1 ms timer held";
    EXPECT_EQ(fake::TimerPeriodsHeld(), 0) << "a timer period taken was never given back";
  }
}

}  // namespace
