// Framing, sending and the release wait; the hex text of bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake/fake_midi.h"
#include "midi/midi_ports.h"
#include "midi/port_state.h"
#include "midi/sysex_output.h"
#include "support/fake_ports.h"

namespace {

using Calls = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

using SysExOutputTest = testsupport::FakePortsTest;

// The null payload of length 0 is a valid send: it goes out as the bare frame F0 F7. The 46 bytes
// are the longest payload taken, since 47 is refused in the next test, and with the two frame
// bytes they make 48.
TEST_F(SysExOutputTest, FramesThePayloadUnchanged) {
  OpenPorts();
  Bytes payload(46);
  // Each byte holds its own index, so a dropped, doubled or swapped byte shows in the comparison.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(SendSysEx(nullptr, 0), 0);
  EXPECT_EQ(SendSysEx(payload.data(), 46), 0);
  const auto sent = fake::SentMessages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0xF0, 0xF7}));
  Bytes framed{0xF0};
  framed.insert(framed.end(), payload.begin(), payload.end());
  framed.push_back(0xF7);
  EXPECT_EQ(sent[1], framed);
  EXPECT_EQ(sent[1].size(), 48u);
}

TEST_F(SysExOutputTest, AnOverlongPayloadIsRefusedWithoutTouchingThePort) {
  OpenPorts();
  Bytes payload(47, 0x41);
  // The length is judged before any port call, so the log stays empty: no header is prepared that
  // would then need releasing.
  EXPECT_EQ(SendSysEx(payload.data(), 47), MMSYSERR_INVALPARAM);
  EXPECT_TRUE(CallsSinceOpen().empty());
}

// A header marked done that the port will not yet release is asked again
// after each 1 ms pause.
TEST_F(SysExOutputTest, ReleaseWaitsWhileThePortIsBusy) {
  struct Case {
    const char* what;
    std::deque<MMRESULT> releases;
    Calls calls;
  };
  const std::string step = "Sleep(1)";
  // Only the release is repeated, never the send. With {65, 65, 0} the header is unprepared three
  // times with a 1 ms sleep between tries, while midiOutLongMsg stays a single call. A result that
  // is neither 0 nor busy ends the loop without a sleep.
  const Case cases[] = {
      {"done at once", {0}, {"midiOutPrepareHeader", "midiOutLongMsg(9)", "midiOutUnprepareHeader"}},
      {"done a moment after the send",
       {65, 0},
       {"midiOutPrepareHeader", "midiOutLongMsg(9)", "midiOutUnprepareHeader", step,
        "midiOutUnprepareHeader"}},
      {"busy twice",
       {65, 65, 0},
       {"midiOutPrepareHeader", "midiOutLongMsg(9)", "midiOutUnprepareHeader", step, "midiOutUnprepareHeader",
        step, "midiOutUnprepareHeader"}},
      {"another error ends the wait",
       {MMSYSERR_INVALHANDLE},
       {"midiOutPrepareHeader", "midiOutLongMsg(9)", "midiOutUnprepareHeader"}},
  };
  // Seven bytes and the two of the frame give the 9 in the logged midiOutLongMsg(9).
  const Bytes request{0x7D, 0x4B, 0x33, 0x55, 0x50, 0x44, 0x01};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Script script;
    script.outUnprepareResults = c.releases;
    OpenPorts(script);
    // The send reads as good in each case, even where the release ends in another error: the
    // message had already gone out.
    EXPECT_EQ(SendSysEx(request.data(), 7), 0);
    EXPECT_EQ(CallsSinceOpen(), c.calls);
    // Called by hand to close this case's ports before the next OpenPorts. The framework calls it
    // once more after the body, so it has to bear a second call.
    TearDown();
  }
}

// A port that never lets go is given about 5 s; the send reads as failed,
// and the close takes the message back with a reset before it closes.
TEST_F(SysExOutputTest, APortThatNeverLetsGoFailsTheSendAndIsResetAtTheClose) {
  fake::Script script;
  // Keeps thousands of sleeps out of the call log, so that the last two entries can be checked as
  // the reset and the close.
  script.logSleeps = false;
  script.outUnprepareResults = std::deque<MMRESULT>(kReleaseTries, MIDIERR_STILLPLAYING);
  OpenPorts(script);
  const Bytes request{1, 2, 3};
  const std::uint64_t start = fake::Now();
  EXPECT_EQ(SendSysEx(request.data(), 3), MIDIERR_STILLPLAYING);
  const std::uint64_t waited = fake::Now() - start;
  // Measured on the fake clock, so the test itself does not take 5 s.
  EXPECT_GE(waited, 4900u);
  EXPECT_LE(waited, 5000u);
  Calls calls = CallsSinceOpen();
  // The reset belongs to the close: a send that gives up leaves the message with the port.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "midiOutReset"), 0);
  CloseMidiOut();
  calls = CallsSinceOpen();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "midiOutReset");
  // rfind at position 0 is a prefix test, so it does not matter what the log writes after the
  // name.
  EXPECT_EQ(calls.back().rfind("midiOutClose", 0), 0u);
}

// A busy port is not a lost one: MIDIERR_NOTREADY is asked again after 1 ms,
// up to 1000 times a message (prepare and send together); any other refusal
// at once.
TEST_F(SysExOutputTest, ABusyPortIsAskedAgainForUpToASecond) {
  // The two queues script the results of the prepare and of the send, in call order; an empty
  // queue lets that call succeed.
  struct Case {
    const char* what;
    std::deque<MMRESULT> prepares;
    std::deque<MMRESULT> sends;
    MMRESULT result;
    unsigned sleeps;
  };
  // There is no sleep after the last try. 999 refusals cost 999 sleeps and the 1000th try
  // succeeds; with 2000 scripted, the 1000th try is refused too and ends the send, again after 999
  // sleeps. Two refused prepares and one refused send add up to 3 sleeps.
  const Case cases[] = {
      {"busy once", {}, {MIDIERR_NOTREADY}, 0, 1},
      {"busy at the prepare, then at the send",
       {MIDIERR_NOTREADY, MIDIERR_NOTREADY},
       {MIDIERR_NOTREADY},
       0,
       3},
      {"busy 999 times", {}, std::deque<MMRESULT>(999, MIDIERR_NOTREADY), 0, 999},
      {"busy for good", {}, std::deque<MMRESULT>(2000, MIDIERR_NOTREADY), MIDIERR_NOTREADY, 999},
      {"busy, then gone", {}, {MIDIERR_NOTREADY, MIDIERR_NODEVICE}, MIDIERR_NODEVICE, 1},
      {"no driver", {}, {MMSYSERR_NODRIVER}, MMSYSERR_NODRIVER, 0},
  };
  const Bytes data{0x30, 0x31};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake::Script script;
    script.logSleeps = false;
    script.outPrepareResults = c.prepares;
    script.longMsgResults = c.sends;
    OpenPorts(script);
    EXPECT_EQ(SendSysEx(data.data(), 2), c.result);
    EXPECT_EQ(fake::SleepCount(1), c.sleeps);
    EXPECT_EQ(fake::SentMessages().size(), c.result == 0 ? 1u : 0u);
    TearDown();
  }
}

// The device removed: once the system has said so, nothing more is sent.
TEST_F(SysExOutputTest, NothingIsSentOnceTheOutputIsClosedUnderUs) {
  OpenPorts();
  // Calls the port's callback directly, as the system would on a removal; the program itself has
  // closed nothing. From then on the send is refused and the lost port has its message ready.
  MidiOutCallback(g_ports.output, MOM_CLOSE, 0, 0, 0);
  const Bytes data{0x30};
  EXPECT_EQ(SendSysEx(data.data(), 1), MIDIERR_NODEVICE);
  EXPECT_TRUE(fake::SentMessages().empty());
  EXPECT_TRUE(MidiPortLost());
  EXPECT_STREQ(LostPortMessage(), "Error: The MIDI Out of device is missing!\n\n");
}

TEST_F(SysExOutputTest, RefusalsAreReturnedAndStopTheSend) {
  fake::Script refusedSend;
  refusedSend.longMsgResults = {MIDIERR_NODEVICE};
  OpenPorts(refusedSend);
  const Bytes data{0x30, 0x31};
  EXPECT_EQ(SendSysEx(data.data(), 2), MIDIERR_NODEVICE);
  // The log ends at the refused call: a missing device is not asked again. The 4 is two data bytes
  // and the frame.
  EXPECT_EQ(CallsSinceOpen(), (Calls{"midiOutPrepareHeader", "midiOutLongMsg(4)"}));
  TearDown();

  fake::Script refusedPrepare;
  refusedPrepare.outPrepareResults = {MMSYSERR_NOMEM};
  OpenPorts(refusedPrepare);
  EXPECT_EQ(SendSysEx(data.data(), 2), MMSYSERR_NOMEM);
  EXPECT_EQ(CallsSinceOpen(), (Calls{"midiOutPrepareHeader"}));
  EXPECT_TRUE(fake::SentMessages().empty());
}

TEST(ByteToHexTest, UpperCaseDigits) {
  // 09 and 0A lie on either side of the step from digits to letters; 5A and A5 would catch the two
  // halves of the byte being swapped.
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0x00, "00"}, {0x09, "09"}, {0x0A, "0A"}, {0x5A, "5A"}, {0xA5, "A5"}, {0xF0, "F0"}, {0xFF, "FF"}};
  for (const auto& [value, text] : cases) {
    char out[3] = {'?', '?', '#'};
    ByteToHex(value, out);
    EXPECT_EQ(std::string(out, 2), text);
    EXPECT_EQ(out[2], '#') << "nothing beyond the two digits";
  }
  char text[6];
  const std::uint8_t bytes[] = {0x12, 0xAB, 0xF7};
  // No terminator is written, so texts can be joined by stepping two characters a byte; the length
  // 6 must then be given when the string is built.
  for (int i = 0; i < 3; ++i) ByteToHex(bytes[i], text + 2 * i);
  EXPECT_EQ(std::string(text, 6), "12ABF7");
}

}  // namespace
