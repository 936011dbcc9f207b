// Bad input at the MIDI layer, through a real JACK server: System Exclusive
// messages longer than the input buffer and than what the layer holds,
// channel, system and real-time messages around and inside replies, replies
// in pieces, floods of them, and a second copy arriving while the first is
// taken. The layer in this process must deliver each message into one queued
// buffer and no byte past it; the real updater must come to the ending the
// protocol gives the replies it sees.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/e2e_texts.h"
#include "e2e/one_server_suite.h"
#include "kit/kit_builder.h"
#include "matrix/fault_matrix.h"
#include "matrix/wire_device.h"
#include "platform/midi_common/incoming_sysex.h"
#include "platform/platform.h"
#include "shared/model_config.h"

namespace {

using namespace std::chrono_literals;
using wire::Bytes;
using wire::Event;

// A System Exclusive message of length bytes whose byte 1 is status.
Bytes LongSysEx(std::uint8_t status, std::size_t length) {
  Bytes message(length, 0x55);
  message.front() = 0xF0;
  message[1] = status;
  message.back() = 0xF7;
  return message;
}

// In events of at most piece bytes, as a bridge would cut it.
std::vector<Event> InPieces(const Bytes& message, std::size_t piece) {
  std::vector<Event> events;
  for (std::size_t at = 0; at < message.size(); at += piece) {
    const std::size_t end = std::min(message.size(), at + piece);
    events.push_back(
        {Bytes(message.begin() + static_cast<long>(at), message.begin() + static_cast<long>(end)), {}});
  }
  return events;
}

std::vector<Event> Then(std::vector<Event> first, const std::vector<Event>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// Channel, system common and real-time messages, and a stray end byte.
std::vector<Event> Noise() {
  return {{{0x90, 0x40, 0x7F}, {}},
          {{0xF8}, {}},
          {{0xC0, 0x05}, {}},
          {{0xFE}, {}},
          {{0xF7}, {}},
          {{0xF2, 0x10, 0x20}, {}},
          {{0xE0, 0x00, 0x40}, {}},
          {{0xF1, 0x33}, {}}};
}

// The reply in three events with real-time bytes between them, or in one
// with real-time bytes inside.
std::vector<Event> Interleaved(const Bytes& reply, unsigned answer) {
  if (answer % 2 == 0) {
    Bytes inside = {0xF0, 0xF8};
    inside.insert(inside.end(), reply.begin() + 1, reply.end() - 1);
    inside.push_back(0xFE);
    inside.push_back(0xF7);
    return {{inside, {}}};
  }
  std::vector<Event> events = {{{0xF0}, {}}, {{0xF8}, {}}};
  events.push_back({Bytes(reply.begin() + 1, reply.end() - 1), {}});
  events.push_back({{0xFE}, {}});
  events.push_back({{0xF7}, {}});
  return events;
}

// ---------------------------------------------------------------------------
// The layer in this process, as the updater's stages use it.

struct GuardedBuffer {
  char before[16];
  char data[200];
  char after[64];
};

constexpr char kGuard = static_cast<char>(0xA5);

bool GuardsIntact(const GuardedBuffer& buffer) {
  for (char c : buffer.before)
    if (c != kGuard) return false;
  for (char c : buffer.after)
    if (c != kGuard) return false;
  return true;
}

struct Delivered {
  UINT notice;
  Bytes bytes;
};

class LayerInput : public e2e::OneServerSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_->ready()) << "jackd did not start";
    device_ = std::make_unique<wire::WireDevice>(server_->name(), device::Config{}, wire::AsItIs);
    ASSERT_TRUE(device_->ready());
    ASSERT_TRUE(server_->WaitForPorts({"Korvanel III:MIDI Out"}, 5000ms));
    ASSERT_EQ(midiInGetNumDevs(), 1u);
    ASSERT_EQ(midiInOpen(&in_, 0, reinterpret_cast<DWORD_PTR>(&Callback), reinterpret_cast<DWORD_PTR>(this),
                         CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    for (std::size_t i = 0; i < kBuffers; ++i) {
      std::memset(&buffers_[i], kGuard, sizeof buffers_[i]);
      headers_[i] = MIDIHDR{};
      headers_[i].lpData = buffers_[i].data;
      headers_[i].dwBufferLength = sizeof buffers_[i].data;
      ASSERT_EQ(midiInPrepareHeader(in_, &headers_[i], sizeof(MIDIHDR)), MMSYSERR_NOERROR);
      ASSERT_EQ(midiInAddBuffer(in_, &headers_[i], sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    }
    ASSERT_EQ(midiInStart(in_), MMSYSERR_NOERROR);
  }

  void TearDown() override {
    if (in_ != nullptr) {
      requeue_.store(false);
      midiInReset(in_);
      midiInClose(in_);
    }
    device_.reset();
    if (HasFailure()) std::printf("jackd log:\n%s\n", server_->Log().c_str());
  }

  // Like the updater's own callback, it may hand each buffer straight back.
  static void CALLBACK Callback(HMIDIIN port, UINT notice, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    if (notice != MIM_LONGDATA && notice != MIM_LONGERROR) return;
    auto* self = reinterpret_cast<LayerInput*>(instance);
    auto* header = reinterpret_cast<MIDIHDR*>(param1);
    Delivered delivered{notice, {}};
    for (DWORD i = 0; i < header->dwBytesRecorded; ++i) {
      delivered.bytes.push_back(static_cast<std::uint8_t>(std::atomic_ref<char>(header->lpData[i]).load()));
    }
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->delivered_.push_back(std::move(delivered));
    }
    if (self->requeue_.load()) {
      midiInUnprepareHeader(port, header, sizeof(MIDIHDR));
      midiInPrepareHeader(port, header, sizeof(MIDIHDR));
      midiInAddBuffer(port, header, sizeof(MIDIHDR));
    }
  }

  // What came in once the wire has been quiet for a while.
  std::vector<Delivered> Settled() {
    EXPECT_TRUE(device_->Drained(10000ms));
    std::size_t seen = static_cast<std::size_t>(-1);
    for (;;) {
      std::this_thread::sleep_for(100ms);
      std::lock_guard<std::mutex> lock(mutex_);
      if (delivered_.size() == seen) return delivered_;
      seen = delivered_.size();
    }
  }

  void ExpectGuardsIntact() {
    for (std::size_t i = 0; i < kBuffers; ++i)
      EXPECT_TRUE(GuardsIntact(buffers_[i])) << "written past buffer " << i;
  }

  static constexpr std::size_t kBuffers = 4;
  std::unique_ptr<wire::WireDevice> device_;
  HMIDIIN in_ = nullptr;
  GuardedBuffer buffers_[kBuffers];
  MIDIHDR headers_[kBuffers];
  std::atomic<bool> requeue_{false};
  std::mutex mutex_;
  std::vector<Delivered> delivered_;
};

// The pieces of one message as the buffers brought them back, joined; the
// notice of the last.
Bytes Joined(const std::vector<Delivered>& got, std::size_t count) {
  Bytes joined;
  for (std::size_t i = 0; i < count; ++i)
    joined.insert(joined.end(), got[i].bytes.begin(), got[i].bytes.end());
  return joined;
}

// A message longer than a buffer goes on in the buffers queued next, as the
// system's own ports hand it on, and no buffer is written past.
TEST_F(LayerInput, AMessageLongerThanTheBufferGoesOnInTheNextBuffers) {
  requeue_.store(true);
  const Bytes reply = {0xF0, 0x1A, 0xF7};
  const Bytes thousand = LongSysEx(0x20, 1000);
  device_->Send(Then(InPieces(thousand, 250), {{reply, {}}}));
  const std::vector<Delivered> got = Settled();
  ASSERT_EQ(got.size(), 6u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i].notice, MIM_LONGDATA) << i;
    EXPECT_EQ(got[i].bytes.size(), 200u) << i;
  }
  EXPECT_EQ(Joined(got, 5), thousand);
  EXPECT_EQ(got[5].notice, MIM_LONGDATA);
  EXPECT_EQ(got[5].bytes, reply);
  ExpectGuardsIntact();
}

// Beyond what the layer holds a message is cut: the buffer that ends it
// comes back as an error, and what follows of it (no 0xF0) is dropped.
TEST_F(LayerInput, AMessageBeyondWhatTheLayerHoldsComesBackCutAndItsRestIsDropped) {
  requeue_.store(true);
  const Bytes reply = {0xF0, 0x1A, 0xF7};
  const Bytes huge = LongSysEx(0x20, 6000);
  device_->Send(Then(InPieces(huge, 250), {{reply, {}}}));
  const std::vector<Delivered> got = Settled();
  ASSERT_GE(got.size(), 2u);
  const std::size_t pieces = got.size() - 1;
  for (std::size_t i = 0; i + 1 < pieces; ++i) EXPECT_EQ(got[i].notice, MIM_LONGDATA) << i;
  EXPECT_EQ(got[pieces - 1].notice, MIM_LONGERROR) << "no 0xF7 within what the layer holds";
  const Bytes joined = Joined(got, pieces);
  ASSERT_LT(joined.size(), huge.size());
  EXPECT_EQ(joined, Bytes(huge.begin(), huge.begin() + static_cast<long>(joined.size())));
  EXPECT_EQ(got[pieces].notice, MIM_LONGDATA);
  EXPECT_EQ(got[pieces].bytes, reply);
  ExpectGuardsIntact();
}

TEST_F(LayerInput, OnlySystemExclusiveIsDeliveredAndRealTimeBytesLeaveIt) {
  std::vector<Event> events = Noise();
  events = Then(events, Interleaved({0xF0, 0x1A, 0xF7}, 1));
  events = Then(events, Noise());
  events = Then(events, Interleaved({0xF0, 0x20, 0xF7}, 2));
  // Cut short by a channel message: handed back as an error, never a reply.
  events = Then(events, {{{0xF0, 0x24}, {}}, {{0x90, 0x41, 0x7F}, {}}, {{0xF0, 0x25, 0xF7}, {}}});
  device_->Send(events);
  const std::vector<Delivered> got = Settled();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].bytes, (Bytes{0xF0, 0x1A, 0xF7}));
  EXPECT_EQ(got[1].bytes, (Bytes{0xF0, 0x20, 0xF7}));
  EXPECT_EQ(got[2].notice, MIM_LONGERROR);
  EXPECT_EQ(got[2].bytes, (Bytes{0xF0, 0x24}));
  EXPECT_EQ(got[3].notice, MIM_LONGDATA);
  EXPECT_EQ(got[3].bytes, (Bytes{0xF0, 0x25, 0xF7}));
  ExpectGuardsIntact();
}

// Thousands of replies faster than anyone takes them, the buffer handed back
// from the callback as the updater does: each one delivered is whole and in
// its order, and nothing runs past a buffer.
TEST_F(LayerInput, AFloodOfRepliesArrivesWholeAndInOrder) {
  requeue_.store(true);
  constexpr unsigned kReplies = 3000;
  std::vector<Event> flood;
  for (unsigned i = 0; i < kReplies; ++i) {
    flood.push_back(
        {{0xF0, static_cast<std::uint8_t>(i >> 7 & 0x7F), static_cast<std::uint8_t>(i & 0x7F), 0xF7}, {}});
  }
  device_->Send(flood);
  const std::vector<Delivered> got = Settled();
  ASSERT_FALSE(got.empty());
  int last = -1;
  for (const Delivered& d : got) {
    ASSERT_EQ(d.notice, MIM_LONGDATA);
    ASSERT_EQ(d.bytes.size(), 4u);
    const int number = d.bytes[1] << 7 | d.bytes[2];
    EXPECT_GT(number, last) << "out of order";
    last = number;
  }
  std::printf("%zu of %u replies delivered, %u events carried to a later cycle by the sender\n", got.size(),
              kReplies, device_->carried());
  ExpectGuardsIntact();
}

// The same rule on plain data: an event of the end byte alone, as a bridge
// that cuts a message just before it sends, ends the message held.
TEST(LayerInputJoining, AnEndByteInAnEventOfItsOwnEndsTheHeldMessage) {
  midi_layer::EventJoiner joiner;
  std::vector<Bytes> out;
  const auto take = [&](const unsigned char* bytes, std::size_t length) {
    out.emplace_back(bytes, bytes + length);
  };
  for (const Bytes& event : {Bytes{0xF0, 0x1A}, Bytes{0xF7}, Bytes{0xF0}, Bytes{0x20}, Bytes{0xF7}}) {
    joiner.Add(event.data(), event.size(), take);
  }
  EXPECT_EQ(out, (std::vector<Bytes>{{0xF0, 0x1A, 0xF7}, {0xF0, 0x20, 0xF7}}));
}

// ---------------------------------------------------------------------------
// The real updater against the module whose replies come dressed so.

struct DressCase {
  const char* name;
  wire::Dress dress;
  matrix::Scenario expected;  // its kit, its device's faults and the ending
  // Copies of acceptances answer records before the module has: the updater
  // may be done before the module has even taken the last records.
  bool answeredByCopies = false;
};

void PrintTo(const DressCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::size_t> kKit = {120, 120, 96, 4, 60};

matrix::Scenario Expect(std::vector<matrix::Step> transfer,
                        std::function<void(device::Config&)> faults = {}) {
  matrix::Scenario s;
  s.sizes = kKit;
  s.device = std::move(faults);
  s.transfer = std::move(transfer);
  s.ending = matrix::Ending::AllAccepted;
  return s;
}

// Answers counted from 1: the handshake's is the first.
bool Transfer(unsigned answer) { return answer > 1; }

const std::vector<DressCase> kDressCases = {
    // Read as a reply by its first 200 bytes: byte 1 is the status.
    {"RepliesOf1000Bytes",
     [](const Bytes& reply, unsigned) { return InPieces(LongSysEx(reply[1], 1000), 250); },
     Expect({matrix::Ok(5)})},
    // Cut short where the layer stops holding it: no reply, and its rest
    // (no 0xF0) none either.
    {"A6000ByteMessageBeforeEachReply",
     [](const Bytes& reply, unsigned) {
       return Then(InPieces(LongSysEx(0x20, 6000), 250), {{reply, {}}});
     },
     Expect({matrix::Ok(5)})},
    {"NoiseAroundRepliesInPieces",
     [](const Bytes& reply, unsigned answer) {
       return Then(Then(Noise(), Interleaved(reply, answer)), Noise());
     },
     Expect({matrix::Ok(5)})},
    {"NoiseAroundRefusals",
     [](const Bytes& reply, unsigned answer) {
       return Then(Then(Noise(), Interleaved(reply, answer)), Noise());
     },
     Expect({matrix::Ok(2), matrix::Again(2, matrix::kVerifyError), matrix::Ok(3)},
            [](device::Config& c) {
              c.statusForRecord[3] = {0x24, 2};
            })},
    // Copies of an acceptance stand for the next records (the protocol has
    // no record numbers); the device still gets every record once.
    {"EveryAcceptanceFlooded",
     [](const Bytes& reply, unsigned answer) {
       std::vector<Event> events = {{reply, {}}};
       if (Transfer(answer)) {
         for (int i = 1; i <= 500; ++i) events.push_back({reply, std::chrono::microseconds(20 * i)});
       }
       return events;
     },
     Expect({matrix::Ok(5)}), true},
    // The copy comes as the updater takes the first.
    {"ASecondCopyWhileTheFirstIsTaken",
     [](const Bytes& reply, unsigned answer) {
       std::vector<Event> events = {{reply, {}}};
       if (Transfer(answer)) {
         events.push_back({reply, {}});
         events.push_back({reply, 1500us});
       }
       return events;
     },
     Expect({matrix::Ok(5)}), true},
};

class UpdaterInput : public testing::TestWithParam<DressCase> {
 protected:
  static void SetUpTestSuite() { server_ = new e2e::JackServer; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static e2e::JackServer* server_;
};

e2e::JackServer* UpdaterInput::server_ = nullptr;

TEST_P(UpdaterInput, EndsAsTheProtocolSays) {
  const DressCase& c = GetParam();
  ASSERT_TRUE(server_->ready()) << "jackd did not start";
  e2e::ScratchFolder folder;
  const matrix::Scenario& s = c.expected;
  const Bytes image = matrix::Image(s);
  e2e::WriteFile(folder.path() / "KORVANEL.kit", kit::ToKitText(image));
  wire::WireDevice device(server_->name(), matrix::DeviceConfig(s), c.dress);
  ASSERT_TRUE(device.ready());
  ASSERT_TRUE(server_->WaitForPorts({"Korvanel III:MIDI In", "Korvanel III:MIDI Out"}, 5000ms));

  const testsupport::RunResult run = e2e::RunUpdater(*server_, folder.path(), 60000ms);
  EXPECT_EQ(run.out, e2e::texts::kHeader + matrix::ExpectedBody(s) + e2e::texts::kPause)
      << "as text:\n"
      << matrix::Visible(run.out);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitStatus, matrix::ExpectedExitStatus(s.ending));
  // What the updater sent last may still be on its way when it ends.
  std::this_thread::sleep_for(100ms);
  if (c.answeredByCopies) {
    EXPECT_EQ(matrix::WholeRecordsFault(s, device.AcceptedImage()), "");
  } else {
    EXPECT_EQ(matrix::DeviceHoldingFault(s, device.AcceptedImage(), device.LastWords()), "");
  }
  if (HasFailure()) std::printf("jackd log:\n%s\n", server_->Log().c_str());
}

INSTANTIATE_TEST_SUITE_P(Replies, UpdaterInput, testing::ValuesIn(kDressCases),
                         [](const testing::TestParamInfo<DressCase>& c) {
                           return std::string(c.param.name);
                         });

}  // namespace
