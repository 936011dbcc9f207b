// The MIDI layer in this process, through the multimedia calls the updater
// makes, against the substitute device program on a real JACK server.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "one_server_suite.h"
#include "platform/platform.h"
#include "shared/model_config.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Notice {
  UINT code;
  DWORD_PTR param1;
  std::thread::id thread;
  std::vector<char> bytes;  // what the header held, up to dwBytesRecorded
  DWORD flags;
};

// Notices as the callback saw them, on whichever thread it ran.
class Notices {
 public:
  static void CALLBACK Callback(HMIDIIN, UINT code, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    auto* self = reinterpret_cast<Notices*>(instance);
    Notice notice{code, param1, std::this_thread::get_id(), {}, 0};
    if (IsLong(code)) {
      const auto* header = reinterpret_cast<const MIDIHDR*>(param1);
      for (DWORD i = 0; i < header->dwBytesRecorded; ++i) {
        notice.bytes.push_back(std::atomic_ref<char>(header->lpData[i]).load(std::memory_order_relaxed));
      }
      notice.flags = header->dwFlags;
    }
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->seen_.push_back(notice);
    self->changed_.notify_all();
  }

  // Waits for the count-th long-data notice (from 1); false when it did not come in time.
  bool WaitForLongData(std::size_t count, std::chrono::milliseconds limit, Notice* notice = nullptr) {
    return WaitFor(count, limit, notice, [](UINT code) { return code == MIM_LONGDATA; });
  }

  // The same over every buffer handed back, whole messages and cut ones alike.
  bool WaitForLong(std::size_t count, std::chrono::milliseconds limit, Notice* notice = nullptr) {
    return WaitFor(count, limit, notice, IsLong);
  }

  std::size_t LongDataCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return LongData().size();
  }

 private:
  static bool IsLong(UINT code) { return code == MIM_LONGDATA || code == MIM_LONGERROR; }

  template <typename Codes>
  bool WaitFor(std::size_t count, std::chrono::milliseconds limit, Notice* notice, Codes codes) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool came = changed_.wait_for(lock, limit, [&] { return Only(codes).size() >= count; });
    if (came && notice != nullptr) *notice = Only(codes)[count - 1];
    return came;
  }

  template <typename Codes>
  std::vector<Notice> Only(Codes codes) const {
    std::vector<Notice> only;
    std::copy_if(seen_.begin(), seen_.end(), std::back_inserter(only),
                 [&](const Notice& n) { return codes(n.code); });
    return only;
  }

  std::vector<Notice> LongData() const {
    return Only([](UINT code) { return code == MIM_LONGDATA; });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Notice> seen_;
};

// A client of the test's own on the device's side of the wire: whatever is
// connected to the port it watches is connected to it too, and it notes the
// frame at which each message comes in, as the device would see it. Named as
// one of the updater's clients, so the layer lists it as no device.
class WireListener {
 public:
  WireListener() {
    jack_status_t status{};
    const std::string name = "korvanel-update-listen-" + std::to_string(getpid());
    client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) return;
    in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    rate_ = jack_get_sample_rate(client_);
    if (in_ == nullptr || jack_set_process_callback(client_, Process, this) != 0 ||
        jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~WireListener() {
    if (client_ != nullptr) jack_client_close(client_);
  }
  WireListener(const WireListener&) = delete;
  WireListener& operator=(const WireListener&) = delete;

  // Takes in what is sent to watched (a full port name), once that is in the
  // graph the process cycles run on.
  bool Alongside(const std::string& watched) {
    if (client_ == nullptr) return false;
    jack_port_t* port = jack_port_by_name(client_, watched.c_str());
    const char** sources = port == nullptr ? nullptr : jack_port_get_all_connections(client_, port);
    if (sources == nullptr) return false;
    const std::string source = sources[0];
    jack_free(sources);
    if (jack_connect(client_, source.c_str(), jack_port_name(in_)) != 0) return false;
    const auto deadline = Clock::now() + 5s;
    while (jack_port_connected_to(in_, source.c_str()) == 0) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // The frames of the first count messages, once they have come (fewer when
  // they did not come in time).
  std::vector<jack_nframes_t> Frames(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (count_.load(std::memory_order_acquire) < count && Clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    const std::size_t seen = std::min(count, count_.load(std::memory_order_acquire));
    return std::vector<jack_nframes_t>(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(seen));
  }

  jack_nframes_t rate() const { return rate_; }

 private:
  static int Process(jack_nframes_t frames, void* self) {
    auto* listener = static_cast<WireListener*>(self);
    void* buffer = jack_port_get_buffer(listener->in_, frames);
    const jack_nframes_t start = jack_last_frame_time(listener->client_);
    const std::uint32_t events = jack_midi_get_event_count(buffer);
    for (std::uint32_t i = 0; i < events; ++i) {
      jack_midi_event_t event;
      const std::size_t seen = listener->count_.load(std::memory_order_relaxed);
      if (jack_midi_event_get(&event, buffer, i) != 0 || seen == listener->frames_.size()) continue;
      listener->frames_[seen] = start + event.time;
      listener->count_.store(seen + 1, std::memory_order_release);
    }
    return 0;
  }

  // Set before the activation, which starts the process cycles' thread.
  jack_client_t* client_ = nullptr;
  jack_port_t* in_ = nullptr;
  jack_nframes_t rate_ = 0;
  std::array<jack_nframes_t, 256> frames_{};
  std::atomic<std::size_t> count_{0};
};

std::vector<char> Chars(std::initializer_list<int> bytes) {
  std::vector<char> chars;
  for (int b : bytes) chars.push_back(static_cast<char>(b));
  return chars;
}

// One JACK server for the process: the layer picks its MIDI system and server
// once. Each test starts its own device program on it.
class LayerOnJack : public e2e::OneServerSuite {
 protected:
  void SetUp() override { ASSERT_TRUE(server_->ready()) << "jackd did not start"; }

  void TearDown() override {
    if (in_ != nullptr) {
      midiInReset(in_);
      midiInClose(in_);
    }
    if (out_ != nullptr) midiOutClose(out_);
    if (HasFailure()) {
      if (device_) std::printf("device log:\n%s\n", device_->Log().c_str());
      std::printf("jackd log:\n%s\n", server_->Log().c_str());
    }
    device_.reset();
  }

  void StartDevice(const std::vector<std::string>& options = {}) {
    device_ = std::make_unique<e2e::DeviceProgram>(*server_, options);
    ASSERT_TRUE(device_->ready()) << device_->Log();
  }

  void OpenBoth() {
    ASSERT_EQ(midiInGetNumDevs(), 1u);
    ASSERT_EQ(midiOutGetNumDevs(), 1u);
    ASSERT_EQ(midiInOpen(&in_, 0, reinterpret_cast<DWORD_PTR>(&Notices::Callback),
                         reinterpret_cast<DWORD_PTR>(&notices_), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutOpen(&out_, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  }

  void Queue(MIDIHDR& header, char* buffer) {
    header = MIDIHDR{};
    header.lpData = buffer;
    header.dwBufferLength = 200;
    ASSERT_EQ(midiInPrepareHeader(in_, &header, sizeof header), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInAddBuffer(in_, &header, sizeof header), MMSYSERR_NOERROR);
  }

  MMRESULT Send(const std::vector<std::uint8_t>& message) {
    std::vector<char> bytes(message.begin(), message.end());
    MIDIHDR header{};
    header.lpData = bytes.data();
    header.dwBufferLength = static_cast<DWORD>(bytes.size());
    MMRESULT result = midiOutPrepareHeader(out_, &header, sizeof header);
    if (result != MMSYSERR_NOERROR) return result;
    result = midiOutLongMsg(out_, &header, sizeof header);
    if (result != MMSYSERR_NOERROR) return result;
    EXPECT_EQ(midiOutUnprepareHeader(out_, &header, sizeof header), MMSYSERR_NOERROR);
    return MMSYSERR_NOERROR;
  }

  static std::vector<std::uint8_t> Request() {
    std::vector<std::uint8_t> message(sizeof kUpdateRequest + 2, 0xF0);
    std::copy(std::begin(kUpdateRequest), std::end(kUpdateRequest), message.begin() + 1);
    message.back() = 0xF7;
    return message;
  }

  // The smallest record there is (length field 2, checksum 0) as one chunk.
  static std::vector<std::uint8_t> EmptyRecordChunk() {
    return {0xF0, '0', '0', '0', '2', '0', '0', '0', '0', 0xF7};
  }

  std::unique_ptr<e2e::DeviceProgram> device_;
  Notices notices_;
  HMIDIIN in_ = nullptr;
  HMIDIOUT out_ = nullptr;
};

TEST_F(LayerOnJack, OneDeviceCountsAsOneEachWayUnderItsName) {
  StartDevice();
  ASSERT_EQ(midiInGetNumDevs(), 1u);
  ASSERT_EQ(midiOutGetNumDevs(), 1u);
  MIDIINCAPSA inCaps{};
  MIDIOUTCAPSA outCaps{};
  EXPECT_EQ(midiInGetDevCapsA(0, &inCaps, sizeof inCaps), MMSYSERR_NOERROR);
  EXPECT_EQ(midiOutGetDevCapsA(0, &outCaps, sizeof outCaps), MMSYSERR_NOERROR);
  EXPECT_STREQ(inCaps.szPname, "Korvanel III:MIDI Out");
  EXPECT_STREQ(outCaps.szPname, "Korvanel III:MIDI In");

  // Past the count nothing opens, although RtMidi would report it open.
  HMIDIIN in = nullptr;
  HMIDIOUT out = nullptr;
  EXPECT_NE(midiInGetDevCapsA(1, &inCaps, sizeof inCaps), MMSYSERR_NOERROR);
  EXPECT_NE(midiInOpen(&in, 1, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_NE(midiOutOpen(&out, 1, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);

  // The updater's own open ports are no devices of its lists.
  OpenBoth();
  EXPECT_EQ(midiInGetNumDevs(), 1u);
  EXPECT_EQ(midiOutGetNumDevs(), 1u);
}

TEST_F(LayerOnJack, ReplyFillsTheQueuedHeaderAndCallsBackOffTheMainThread) {
  StartDevice();
  OpenBoth();
  char buffer[200];
  std::memset(buffer, 0x55, sizeof buffer);
  MIDIHDR header;
  Queue(header, buffer);
  ASSERT_EQ(midiInStart(in_), MMSYSERR_NOERROR);

  ASSERT_EQ(Send(Request()), MMSYSERR_NOERROR);
  Notice reply;
  ASSERT_TRUE(notices_.WaitForLongData(1, 2000ms, &reply));
  EXPECT_EQ(reply.param1, reinterpret_cast<DWORD_PTR>(&header));
  EXPECT_NE(reply.thread, std::this_thread::get_id());
  EXPECT_EQ(reply.bytes, Chars({0xF0, kModelCode, 0xF7}));
  EXPECT_EQ(header.dwBytesRecorded, 3u);
  EXPECT_EQ(reply.flags & (MHDR_DONE | MHDR_INQUEUE | MHDR_PREPARED), MHDR_DONE | MHDR_PREPARED);
  EXPECT_EQ(buffer[3], 0x55) << "written past the message";

  // Handed back, the header is no longer the port's: it can be released.
  EXPECT_EQ(midiInUnprepareHeader(in_, &header, sizeof header), MMSYSERR_NOERROR);
}

TEST_F(LayerOnJack, MessagesFindOnlyQueuedHeadersOfAStartedPort) {
  StartDevice();
  OpenBoth();
  char first[200];
  MIDIHDR a;

  // Not started: nothing is delivered, even with a buffer queued.
  Queue(a, first);
  ASSERT_EQ(Send(Request()), MMSYSERR_NOERROR);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(notices_.LongDataCount(), 0u);

  // Started with one buffer: two replies, one of them dropped.
  ASSERT_EQ(midiInStart(in_), MMSYSERR_NOERROR);
  ASSERT_EQ(Send(Request()), MMSYSERR_NOERROR);
  ASSERT_EQ(Send(Request()), MMSYSERR_NOERROR);
  ASSERT_TRUE(notices_.WaitForLongData(1, 2000ms));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(notices_.LongDataCount(), 1u);
}

TEST_F(LayerOnJack, TwoRepliesCloseTogetherFillTwoQueuedHeadersInOrder) {
  StartDevice({"--double=1"});
  OpenBoth();
  char first[200];
  char second[200];
  MIDIHDR a;
  MIDIHDR b;
  Queue(a, first);
  Queue(b, second);
  ASSERT_EQ(midiInStart(in_), MMSYSERR_NOERROR);
  ASSERT_EQ(Send(EmptyRecordChunk()), MMSYSERR_NOERROR);
  Notice one;
  Notice two;
  ASSERT_TRUE(notices_.WaitForLongData(2, 2000ms, &two));
  ASSERT_TRUE(notices_.WaitForLongData(1, 0ms, &one));
  EXPECT_EQ(one.param1, reinterpret_cast<DWORD_PTR>(&a));
  EXPECT_EQ(two.param1, reinterpret_cast<DWORD_PTR>(&b));
  EXPECT_EQ(one.bytes, Chars({0xF0, 0x1A, 0xF7}));
  EXPECT_EQ(two.bytes, Chars({0xF0, 0x1A, 0xF7}));
}

// The device's 1-byte fault is a lone 0xF0: a message that never ends. It is
// handed back as an error in its own buffer, and the reply after it whole.
TEST_F(LayerOnJack, AMessageCutShortComesBackAsAnErrorAndTheNextWhole) {
  StartDevice({"--one-byte=1"});
  OpenBoth();
  char first[200];
  char second[200];
  MIDIHDR a;
  MIDIHDR b;
  Queue(a, first);
  Queue(b, second);
  ASSERT_EQ(midiInStart(in_), MMSYSERR_NOERROR);
  ASSERT_EQ(Send(EmptyRecordChunk()), MMSYSERR_NOERROR);
  ASSERT_EQ(Send(EmptyRecordChunk()), MMSYSERR_NOERROR);

  Notice cut;
  Notice reply;
  ASSERT_TRUE(notices_.WaitForLong(2, 2000ms, &reply));
  ASSERT_TRUE(notices_.WaitForLong(1, 0ms, &cut));
  EXPECT_EQ(cut.code, MIM_LONGERROR);
  EXPECT_EQ(cut.param1, reinterpret_cast<DWORD_PTR>(&a));
  EXPECT_EQ(cut.bytes, Chars({0xF0}));
  EXPECT_EQ(a.dwBytesRecorded, 1u);
  EXPECT_EQ(cut.flags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);
  EXPECT_EQ(reply.code, MIM_LONGDATA);
  EXPECT_EQ(reply.param1, reinterpret_cast<DWORD_PTR>(&b));
  EXPECT_EQ(reply.bytes, Chars({0xF0, 0x1A, 0xF7}));
}

TEST_F(LayerOnJack, CloseIsRefusedWhileABufferIsQueuedAndResetHandsItBackEmpty) {
  StartDevice();
  OpenBoth();
  char buffer[200];
  MIDIHDR header;
  Queue(header, buffer);
  ASSERT_EQ(midiInStart(in_), MMSYSERR_NOERROR);
  EXPECT_EQ(midiInClose(in_), MIDIERR_STILLPLAYING);
  EXPECT_EQ(midiInUnprepareHeader(in_, &header, sizeof header), MIDIERR_STILLPLAYING);

  EXPECT_EQ(midiInReset(in_), MMSYSERR_NOERROR);
  Notice returned;
  ASSERT_TRUE(notices_.WaitForLongData(1, 0ms, &returned));
  EXPECT_EQ(returned.param1, reinterpret_cast<DWORD_PTR>(&header));
  EXPECT_EQ(header.dwBytesRecorded, 0u);
  EXPECT_EQ(returned.flags & (MHDR_DONE | MHDR_INQUEUE), MHDR_DONE);

  EXPECT_EQ(midiInClose(in_), MMSYSERR_NOERROR);
  in_ = nullptr;
}

TEST_F(LayerOnJack, ADeviceThatVanishesFailsTheNextSends) {
  StartDevice({"--lose-output-at=1"});
  OpenBoth();
  ASSERT_EQ(Send(Request()), MMSYSERR_NOERROR);
  ASSERT_EQ(Send(EmptyRecordChunk()), MMSYSERR_NOERROR);  // the device goes on this one
  MMRESULT result = MMSYSERR_NOERROR;
  const auto deadline = Clock::now() + 3s;
  while (result == MMSYSERR_NOERROR && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    result = Send(Request());
  }
  EXPECT_NE(result, MMSYSERR_NOERROR);
}

// A port's handle, checked on every call of a send, is no handle once the
// port is closed, however often the same thread found it before.
TEST_F(LayerOnJack, AClosedOutputIsNoHandleAnyMore) {
  StartDevice();
  OpenBoth();
  ASSERT_EQ(Send(Request()), MMSYSERR_NOERROR);
  ASSERT_EQ(midiOutClose(out_), MMSYSERR_NOERROR);
  const HMIDIOUT closed = out_;
  out_ = nullptr;
  char bytes[] = {static_cast<char>(0xF0), static_cast<char>(0xF7)};
  MIDIHDR header{};
  header.lpData = bytes;
  header.dwBufferLength = sizeof bytes;
  header.dwFlags = MHDR_PREPARED;
  EXPECT_EQ(midiOutPrepareHeader(closed, &header, sizeof header), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(midiOutLongMsg(closed, &header, sizeof header), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(midiOutClose(closed), MMSYSERR_INVALHANDLE);
}

// Opening the input connects our output to the input's own device at once,
// ahead of the output's open; an output opened on another device takes that
// connection's place, so nothing sent reaches the first one.
TEST_F(LayerOnJack, AnOutputOnAnotherDeviceReplacesTheOneConnectedWithTheInput) {
  StartDevice();
  e2e::DeviceProgram other(*server_, {}, "Other Module");
  ASSERT_TRUE(other.ready()) << other.Log();
  auto indexOf = [](UINT count, auto caps, const char* name) {
    for (UINT i = 0; i < count; ++i) {
      if (std::strcmp(caps(i).szPname, name) == 0) return i;
    }
    return count;
  };
  const UINT inputs = midiInGetNumDevs();
  const UINT outputs = midiOutGetNumDevs();
  const UINT input = indexOf(
      inputs,
      [](UINT i) {
        MIDIINCAPSA c{};
        midiInGetDevCapsA(i, &c, sizeof c);
        return c;
      },
      "Korvanel III:MIDI Out");
  const UINT output = indexOf(
      outputs,
      [](UINT i) {
        MIDIOUTCAPSA c{};
        midiOutGetDevCapsA(i, &c, sizeof c);
        return c;
      },
      "Other Module:MIDI In");
  ASSERT_LT(input, inputs);
  ASSERT_LT(output, outputs);
  ASSERT_EQ(midiInOpen(&in_, input, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  ASSERT_EQ(midiOutOpen(&out_, output, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);

  // PipeWire makes the new output's link a moment after the open, and what
  // goes out before it is lost (the update's request is sent again for
  // that): the request goes again until it arrives. Where it arrives is what
  // this shows: only at the other device, however often it was sent.
  const auto deadline = Clock::now() + 3s;
  while (other.Log().find("<- F0") == std::string::npos && Clock::now() < deadline) {
    ASSERT_EQ(Send(Request()), MMSYSERR_NOERROR);
    const auto resend = Clock::now() + 250ms;
    while (other.Log().find("<- F0") == std::string::npos && Clock::now() < resend)
      std::this_thread::sleep_for(5ms);
  }
  EXPECT_NE(other.Log().find("<- F0"), std::string::npos) << other.Log();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(device_->Log().find("<- F0"), std::string::npos) << device_->Log();
}

// Messages handed over faster than the cycles run, then one after each pause
// of the main thread's, as the transfer sends its chunks: on the wire each is
// at least a millisecond of frames after the one before, so the device has
// the protocol's pause after every one.
TEST_F(LayerOnJack, MessagesReachTheDeviceAtLeastAMillisecondApart) {
  StartDevice();
  OpenBoth();
  WireListener listener;
  ASSERT_TRUE(listener.Alongside("Korvanel III:MIDI In"));
  constexpr std::size_t kBurst = 40;
  constexpr std::size_t kPaced = 40;
  for (std::size_t i = 0; i < kBurst; ++i) ASSERT_EQ(Send(EmptyRecordChunk()), MMSYSERR_NOERROR);
  for (std::size_t i = 0; i < kPaced; ++i) {
    ASSERT_EQ(Send(EmptyRecordChunk()), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(1ms);
  }

  const std::vector<jack_nframes_t> frames = listener.Frames(kBurst + kPaced, 5000ms);
  ASSERT_EQ(frames.size(), kBurst + kPaced);
  jack_nframes_t closest = std::numeric_limits<jack_nframes_t>::max();
  for (std::size_t i = 1; i < frames.size(); ++i) closest = std::min(closest, frames[i] - frames[i - 1]);
  const jack_nframes_t millisecond = (listener.rate() + 999) / 1000;
  EXPECT_GE(closest, millisecond) << "frames apart at the closest; a millisecond is " << millisecond;
  std::printf("closest spacing on the wire: %u frames (%.3f ms)\n", closest,
              1000.0 * closest / listener.rate());
}

}  // namespace

namespace {

// A reply that shares its JACK event with a real-time byte, or with the start
// of a message that only a later event ends, comes back whole and at once:
// the event is a run of bytes, and only its unfinished tail waits.
class PackedReplyOnJack : public LayerOnJack, public testing::WithParamInterface<const char*> {};

TEST_P(PackedReplyOnJack, ComesBackWholeAtOnce) {
  StartDevice({std::string("--pack-reply=") + GetParam()});
  OpenBoth();
  char buffer[200];
  MIDIHDR header;
  Queue(header, buffer);
  ASSERT_EQ(midiInStart(in_), MMSYSERR_NOERROR);
  ASSERT_EQ(Send(Request()), MMSYSERR_NOERROR);
  Notice reply;
  ASSERT_TRUE(notices_.WaitForLongData(1, 2000ms, &reply))
      << "held for an event that never comes, or dropped";
  EXPECT_EQ(reply.bytes, Chars({0xF0, kModelCode, 0xF7}));
}

INSTANTIATE_TEST_SUITE_P(Shapes, PackedReplyOnJack,
                         testing::Values("realtime-after", "realtime-before", "start-after"),
                         [](const testing::TestParamInfo<const char*>& c) {
                           std::string name = c.param;
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
