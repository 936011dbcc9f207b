// The multimedia calls' own rules off Windows, as every backend gets them:
// here over the fake system, which scripts only what lies below them.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake/fake_midi.h"
#include "platform/platform.h"

namespace {

// What the header said at the moment of the callback. The values are copied because the header is
// the test's own memory and may change before the checks run.
struct Notice {
  UINT notice;
  MIDIHDR* header;
  DWORD flags;
  DWORD recorded;
  bool onInputThread;
};

// Opens input 0 with a callback that records into the fixture, but does not start it: each test
// queues its buffers and starts the input itself. The handle, the lock and the list of notices are
// shared between the test and the callback.
class WinmmContract : public testing::Test {
 protected:
  void SetUp() override {
    fake::Script script;
    // Two inputs and one output make index 2 the first bad input and index 1 the first bad output.
    // Only input 0 has a device path.
    script.inputs = {{"Korvanel III", MMSYSERR_NOERROR, MMSYSERR_NOERROR, "korvanel-layer#ALSA#24"},
                     {"Other", MMSYSERR_NOERROR, MMSYSERR_NOERROR, ""}};
    script.outputs = {{"Korvanel III"}};
    fake::Reset(script);
    ASSERT_EQ(midiInOpen(&in_, 0, reinterpret_cast<DWORD_PTR>(&Callback), reinterpret_cast<DWORD_PTR>(this),
                         CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
  }
  void TearDown() override {
    // The reset comes first because a close is refused while a buffer is queued. Headers are
    // locals of the test body and are gone by now, so a test that leaves one queued has to reset
    // before it returns. After a test that closed the input itself, both calls are merely refused.
    midiInReset(in_);
    midiInClose(in_);
  }

  static void CALLBACK Callback(HMIDIIN, UINT notice, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    // Only these two notices carry a header in the first parameter; for an open or a close it must
    // not be read as one.
    if (notice != MIM_LONGDATA && notice != MIM_LONGERROR) return;
    auto* self = reinterpret_cast<WinmmContract*>(instance);
    auto* header = reinterpret_cast<MIDIHDR*>(param1);
    // The callback runs on the input thread while the test reads the same list.
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->notices_.push_back(
        {notice, header, header->dwFlags, header->dwBytesRecorded, fake::OnInputThread()});
  }

  // The header is cleared first since the tests declare it uninitialised, and stray flags could
  // make it look prepared or queued.
  void Prepare(MIDIHDR& header, char* buffer, DWORD length) {
    std::memset(&header, 0, sizeof header);
    header.lpData = buffer;
    header.dwBufferLength = length;
    ASSERT_EQ(midiInPrepareHeader(in_, &header, sizeof header), MMSYSERR_NOERROR);
  }
  void Queue(MIDIHDR& header, char* buffer, DWORD length) {
    Prepare(header, buffer, length);
    ASSERT_EQ(midiInAddBuffer(in_, &header, sizeof header), MMSYSERR_NOERROR);
  }
  // Returns a copy taken under the lock, so the checks need not hold it.
  std::vector<Notice> Notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
  }

  HMIDIIN in_ = nullptr;
  std::mutex mutex_;
  std::vector<Notice> notices_;
};

TEST_F(WinmmContract, AMessageFillsTheFirstQueuedBufferAndCallsBackOnTheInputThread) {
  char first[8], second[8];
  // A known fill, so that a write past the three message bytes would show at index 3.
  std::memset(first, 0x55, sizeof first);
  MIDIHDR a, b;
  Queue(a, first, sizeof first);
  Queue(b, second, sizeof second);
  ASSERT_EQ(midiInStart(in_), MMSYSERR_NOERROR);

  // One buffer serves one message, in the order queued: the first message goes to a, the second to
  // b, though a still has five bytes free.
  fake::DeliverNow({0xF0, 0x15, 0xF7});
  fake::DeliverNow({0xF0, 0x20}, MIM_LONGERROR);

  const std::vector<Notice> notices = Notices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].notice, UINT{MIM_LONGDATA});
  EXPECT_EQ(notices[0].header, &a);
  EXPECT_EQ(notices[0].recorded, 3u);
  // Done and no longer queued, but still prepared: the header may be queued again without another
  // prepare.
  EXPECT_EQ(notices[0].flags & (MHDR_DONE | MHDR_INQUEUE | MHDR_PREPARED), MHDR_DONE | MHDR_PREPARED);
  EXPECT_TRUE(notices[0].onInputThread);
  EXPECT_EQ(first[1], 0x15);
  EXPECT_EQ(first[3], 0x55) << "written past the message";
  EXPECT_EQ(notices[1].notice, UINT{MIM_LONGERROR}) << "a message cut short comes back as an error";
  EXPECT_EQ(notices[1].header, &b);
  EXPECT_EQ(notices[1].recorded, 2u);
}

TEST_F(WinmmContract, AMessageIsCutToTheBufferAndLostWithoutOneOrBeforeTheStart) {
  fake::DeliverNow({0xF0, 0x15, 0xF7});
  EXPECT_EQ(fake::MessagesDropped(), 1u) << "not started";
  char small[2];
  MIDIHDR header;
  // The two-byte buffer takes F0 15 and the third byte is lost, not carried over. That message
  // does not count as dropped, so the count goes from 1 to 2 only for the one after it, which
  // finds no buffer.
  Queue(header, small, sizeof small);
  ASSERT_EQ(midiInStart(in_), MMSYSERR_NOERROR);
  fake::DeliverNow({0xF0, 0x15, 0xF7});
  fake::DeliverNow({0xF0, 0x16, 0xF7});
  EXPECT_EQ(fake::MessagesDropped(), 2u) << "no buffer queued";
  ASSERT_EQ(Notices().size(), 1u);
  EXPECT_EQ(Notices()[0].recorded, 2u);
}

TEST_F(WinmmContract, AQueuedBufferHoldsTheCloseAndTheReleaseUntilAResetHandsItBackEmpty) {
  char buffers[2][8];
  MIDIHDR headers[2];
  for (int i = 0; i < 2; ++i) Queue(headers[i], buffers[i], sizeof buffers[i]);
  ASSERT_EQ(midiInStart(in_), MMSYSERR_NOERROR);

  // A refused close leaves the handle open and the buffers queued, so the reset below still works
  // on both.
  EXPECT_EQ(midiInClose(in_), MIDIERR_STILLPLAYING);
  EXPECT_EQ(midiInUnprepareHeader(in_, &headers[0], sizeof(MIDIHDR)), MIDIERR_STILLPLAYING);
  EXPECT_TRUE(fake::InputBufferQueued());

  ASSERT_EQ(midiInReset(in_), MMSYSERR_NOERROR);
  const std::vector<Notice> notices = Notices();
  ASSERT_EQ(notices.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(notices[i].notice, UINT{MIM_LONGDATA});
    EXPECT_EQ(notices[i].header, &headers[i]) << "in the order queued";
    // Buffers handed back by a reset come with the same notice as a real message. Only the
    // recorded length of 0 tells them apart, so a callback must look at it before reading the
    // data.
    EXPECT_EQ(notices[i].recorded, 0u);
    EXPECT_EQ(notices[i].flags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
    EXPECT_TRUE(notices[i].onInputThread);
  }
  EXPECT_FALSE(fake::InputBufferQueued());
  fake::DeliverNow({0xF0, 0x15, 0xF7});
  EXPECT_EQ(Notices().size(), 2u) << "a reset stops the input";

  // The order for shutting down: reset, release each header, then close.
  for (MIDIHDR& header : headers)
    EXPECT_EQ(midiInUnprepareHeader(in_, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(midiInClose(in_), MMSYSERR_NOERROR);
  EXPECT_EQ(fake::InputPortsOpen(), 0u);
  // A handle is dead after its close; a second close or a late buffer is answered with an error.
  EXPECT_EQ(midiInClose(in_), MMSYSERR_INVALHANDLE) << "closed already";
  EXPECT_EQ(midiInAddBuffer(in_, &headers[0], sizeof(MIDIHDR)), MMSYSERR_INVALHANDLE);
}

TEST_F(WinmmContract, AHeaderHeldByAPortIsRefusedAgainWhateverItsFlagsSay) {
  HMIDIIN other = nullptr;
  ASSERT_EQ(midiInOpen(&other, 1, reinterpret_cast<DWORD_PTR>(&Callback), reinterpret_cast<DWORD_PTR>(this),
                       CALLBACK_FUNCTION),
            MMSYSERR_NOERROR);
  char buffer[8];
  MIDIHDR header;
  Queue(header, buffer, sizeof buffer);
  // The same port refuses a header it already holds, so one buffer can never stand in the queue
  // twice.
  EXPECT_EQ(midiInAddBuffer(in_, &header, sizeof header), MIDIERR_STILLPLAYING);
  EXPECT_EQ(midiInAddBuffer(other, &header, sizeof header), MIDIERR_STILLPLAYING);
  // The flags are the caller's memory: rewritten, the queue still tells.
  header.dwFlags = MHDR_PREPARED;
  // With MHDR_INQUEUE wiped the header looks free, yet both ports refuse it: the check goes by
  // what is queued, across ports, not by the flag alone.
  EXPECT_EQ(midiInAddBuffer(other, &header, sizeof header), MIDIERR_STILLPLAYING);
  EXPECT_EQ(midiInAddBuffer(in_, &header, sizeof header), MIDIERR_STILLPLAYING);
  EXPECT_EQ(midiInUnprepareHeader(in_, &header, sizeof header), MIDIERR_STILLPLAYING);
  EXPECT_EQ(midiInClose(other), MMSYSERR_NOERROR) << "the other port holds nothing";
  EXPECT_EQ(midiInReset(in_), MMSYSERR_NOERROR);  // before the header goes
}

TEST_F(WinmmContract, OpensRefuseWhatTheyCannotKeep) {
  HMIDIIN in = nullptr;
  HMIDIOUT out = nullptr;
  EXPECT_EQ(midiInOpen(&in, 2, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  // A callback type without a callback is refused here at the open, not at the first notice.
  // CALLBACK_NULL is the way to open without one.
  EXPECT_EQ(midiInOpen(&in, 1, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM) << "no function";
  EXPECT_EQ(midiInOpen(&in, 1, 1, 0, 0x10000), MMSYSERR_INVALPARAM) << "a window callback";
  EXPECT_EQ(midiInOpen(nullptr, 1, 0, 0, CALLBACK_NULL), MMSYSERR_INVALPARAM);
  EXPECT_EQ(midiOutOpen(&out, 1, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
  EXPECT_EQ(midiOutOpen(&out, 0, 0, 0, CALLBACK_FUNCTION), MMSYSERR_INVALPARAM) << "no function";
  EXPECT_EQ(midiOutOpen(&out, 0, 1, 0, 0x10000), MMSYSERR_INVALPARAM) << "a window callback";
}

TEST(WinmmContractOutput, ALongMessageNeedsAPreparedHeaderAndIsDoneWhenTheCallReturns) {
  fake::Script script;
  script.outputs = {{"Korvanel III"}};
  fake::Reset(script);
  HMIDIOUT out = nullptr;
  ASSERT_EQ(midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  char bytes[] = {'\xF0', 0x15, '\xF7'};
  MIDIHDR header{};
  header.lpData = bytes;
  header.dwBufferLength = sizeof bytes;

  // A zeroed header lacks MHDR_PREPARED, and that is checked before the data goes out.
  EXPECT_EQ(midiOutLongMsg(out, &header, sizeof header), MIDIERR_UNPREPARED);
  ASSERT_EQ(midiOutPrepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
  // The length is cleared after the prepare, so this shows that the send looks at it again.
  header.dwBufferLength = 0;
  EXPECT_EQ(midiOutLongMsg(out, &header, sizeof header), MMSYSERR_INVALPARAM);
  header.dwBufferLength = sizeof bytes;
  // Set by hand to play a header still in use. For outputs the flag alone is enough to refuse both
  // the send and the release.
  header.dwFlags |= MHDR_INQUEUE;
  EXPECT_EQ(midiOutLongMsg(out, &header, sizeof header), MIDIERR_STILLPLAYING) << "still in a port's hands";
  EXPECT_EQ(midiOutUnprepareHeader(out, &header, sizeof header), MIDIERR_STILLPLAYING);
  header.dwFlags &= ~MHDR_INQUEUE;
  // None of the refused calls above let a byte through.
  EXPECT_TRUE(fake::SentMessages().empty());

  ASSERT_EQ(midiOutLongMsg(out, &header, sizeof header), MMSYSERR_NOERROR);
  // The send is complete on return: MHDR_DONE is already set, so the header can be released at
  // once without waiting for a notice.
  EXPECT_EQ(header.dwFlags & (MHDR_DONE | MHDR_INQUEUE | MHDR_PREPARED), MHDR_DONE | MHDR_PREPARED);
  EXPECT_EQ(fake::SentMessages(), (std::vector<std::vector<std::uint8_t>>{{0xF0, 0x15, 0xF7}}));
  EXPECT_EQ(midiOutUnprepareHeader(out, &header, sizeof header), MMSYSERR_NOERROR);
  EXPECT_EQ(header.dwFlags & MHDR_PREPARED, 0u);

  ASSERT_EQ(midiOutClose(out), MMSYSERR_NOERROR);
  EXPECT_EQ(midiOutPrepareHeader(out, &header, sizeof header), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(midiOutLongMsg(out, &header, sizeof header), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(midiOutClose(out), MMSYSERR_INVALHANDLE);
}

// The device interface path, asked by device index: its size, then the text.
TEST(WinmmContractDevicePath, SizeThenWideTextForTheIndexedPort) {
  fake::Script script;
  script.inputs = {{"Korvanel III", MMSYSERR_NOERROR, MMSYSERR_NOERROR, "korvanel-layer#ALSA#24"}, {"Plain"}};
  fake::Reset(script);
  // These queries take a device index in place of an open handle, so no port is opened here.
  const auto index = [](UINT i) { return reinterpret_cast<HMIDIIN>(static_cast<UINT_PTR>(i)); };
  const std::string expected = "korvanel-layer#ALSA#24";

  ULONG size = 0;
  ASSERT_EQ(midiInMessage(index(0), DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&size), 0),
            MMSYSERR_NOERROR);
  // The size is in bytes and counts the terminator: 22 characters and one zero make 23 wide
  // characters, 46 bytes.
  EXPECT_EQ(size, (expected.size() + 1) * sizeof(WCHAR));
  std::vector<WCHAR> wide(size / sizeof(WCHAR), u'?');
  // One byte less, 45, is refused as a whole; the text is not cut to fit.
  EXPECT_EQ(
      midiInMessage(index(0), DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(wide.data()), size - 1),
      MMSYSERR_INVALPARAM)
      << "a buffer a byte short";
  ASSERT_EQ(midiInMessage(index(0), DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(wide.data()), size),
            MMSYSERR_NOERROR);
  // Built from the bare pointer, so it ends at the terminator the call wrote; the '?' fill would
  // show if that were missing.
  EXPECT_EQ(std::u16string(wide.data()), std::u16string(expected.begin(), expected.end()));

  EXPECT_EQ(midiInMessage(index(1), DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&size), 0),
            MMSYSERR_NOTSUPPORTED)
      << "a port the system tells no path of";
  // An index past the last input is a different error from a port without a path, so a caller can
  // tell the two apart.
  EXPECT_EQ(midiInMessage(index(2), DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&size), 0),
            MMSYSERR_BADDEVICEID);
  // No place to write the size to.
  EXPECT_EQ(midiInMessage(index(0), DRV_QUERYDEVICEINTERFACESIZE, 0, 0), MMSYSERR_INVALPARAM);
  EXPECT_EQ(midiOutMessage(nullptr, DRV_RESERVED, 0, 0), MMSYSERR_NOTSUPPORTED);
}

}  // namespace
