#include "device/substitute_device.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/kit_builder.h"
#include "shared/model_config.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using device::Config;
using device::Delivery;
using device::HandshakeAnswer;
using device::Reply;
using device::SubstituteDevice;

Config BaseConfig() {
  Config config;
  config.modelCode = kModelCode;
  config.updateRequest.assign(std::begin(kUpdateRequest), std::end(kUpdateRequest));
  config.replyDelayMs = 1;
  config.lateDelayMs = 400;
  return config;
}

// "F01AF7@1 F0@1": every reply's bytes and its delay, for readable tables.
std::string Describe(const std::vector<Reply>& replies) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const auto& reply : replies) {
    if (!text.empty()) text += ' ';
    for (std::uint8_t b : reply.bytes) {
      text += kDigits[b >> 4];
      text += kDigits[b & 0x0F];
    }
    text += '@' + std::to_string(reply.delayMs);
  }
  return text;
}

Delivery SendData(SubstituteDevice& device, const std::string& data) {
  Bytes message{0xF0};
  message.insert(message.end(), data.begin(), data.end());
  message.push_back(0xF7);
  return device.Receive(message.data(), message.size());
}

Delivery SendRequest(SubstituteDevice& device) {
  return SendData(device, std::string(std::begin(kUpdateRequest), std::end(kUpdateRequest)));
}

// The record as the updater cuts it: 23-byte pieces as upper-case hex text.
std::vector<std::string> ChunkTexts(const Bytes& record) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < record.size(); at += 23) {
    std::string text;
    for (std::size_t i = at; i < record.size() && i < at + 23; ++i) {
      text += kDigits[record[i] >> 4];
      text += kDigits[record[i] & 0x0F];
    }
    chunks.push_back(text);
  }
  return chunks;
}

// Sends the chunks in order; the device may answer only the last one.
std::vector<Reply> SendChunks(SubstituteDevice& device, const std::vector<std::string>& chunks) {
  std::vector<Reply> replies;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    Delivery delivery = SendData(device, chunks[i]);
    EXPECT_FALSE(delivery.refused);
    if (i + 1 < chunks.size()) {
      EXPECT_TRUE(delivery.replies.empty()) << "reply to chunk " << i;
    }
    replies = delivery.replies;
  }
  return replies;
}

std::vector<Reply> SendRecord(SubstituteDevice& device, const Bytes& record) {
  return SendChunks(device, ChunkTexts(record));
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// --- Handshake ---------------------------------------------------------------

TEST(SubstituteDeviceTest, HandshakeAnswers) {
  const std::string model = Describe({Reply{{0xF0, kModelCode, 0xF7}, 1}});
  struct Case {
    const char* name;
    std::function<void(Config&)> setup;
    std::string waiting;               // what Start() gives
    std::vector<std::string> answers;  // to the 1st, 2nd, 3rd request
  };
  const Case cases[] = {
      {"model code", [](Config&) {}, "", {model, model, model}},
      {"resetting",
       [](Config& c) { c.handshake = HandshakeAnswer::Resetting; },
       "",
       {"F015F7@1", "F015F7@1", "F015F7@1"}},
      {"other model",
       [](Config& c) {
         c.handshake = HandshakeAnswer::OtherModel;
         c.otherModelCode = 0x42;
       },
       "",
       {"F042F7@1", "F042F7@1", "F042F7@1"}},
      {"silent", [](Config& c) { c.handshake = HandshakeAnswer::Silent; }, "", {"", "", ""}},
      {"ignore two", [](Config& c) { c.ignoreRequests = 2; }, "", {"", "", model}},
      {"one byte first", [](Config& c) { c.oneByteOnFirstRequest = true; }, "", {"F0@1", model, model}},
      {"reply before request",
       [](Config& c) { c.replyBeforeRequest = true; },
       Describe({Reply{{0xF0, kModelCode, 0xF7}, 0}}),
       {model, model, model}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = BaseConfig();
    c.setup(config);
    SubstituteDevice device(config);
    EXPECT_EQ(Describe(device.Start()), c.waiting);
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      EXPECT_EQ(Describe(SendRequest(device).replies), c.answers[i]) << "request " << i + 1;
    }
    EXPECT_EQ(device.counters().requests, 3u);
    EXPECT_EQ(device.counters().chunks, 0u);
  }
}

TEST(SubstituteDeviceTest, OnlyTheExactRequestIsARequest) {
  SubstituteDevice device(BaseConfig());
  const std::string request(std::begin(kUpdateRequest), std::end(kUpdateRequest));
  // Anything else is a chunk of text, and not hex text at that.
  EXPECT_EQ(Describe(SendData(device, request.substr(0, 6)).replies), "F021F7@1");
  EXPECT_EQ(Describe(SendData(device, request + "0").replies), "F021F7@1");
  EXPECT_EQ(device.counters().requests, 0u);
  EXPECT_EQ(device.counters().chunks, 2u);
  EXPECT_FALSE(device.identified());
  SendRequest(device);
  EXPECT_TRUE(device.identified());
}

// --- Rebuilding and checking records -------------------------------------------

TEST(SubstituteDeviceTest, RebuildsRecordsOfEveryCut) {
  // 4: one short chunk; 23: one full; 24: full + 2 chars; 46: two full; 50: two full + 8.
  const std::vector<std::size_t> sizes = {4, 23, 24, 46, 50};
  const Bytes image = kit::MakeImage(sizes, 11);
  SubstituteDevice device(BaseConfig());
  SendRequest(device);

  std::size_t at = 0;
  unsigned chunks = 0;
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    const Bytes record(image.begin() + static_cast<std::ptrdiff_t>(at),
                       image.begin() + static_cast<std::ptrdiff_t>(at + size));
    EXPECT_EQ(Describe(SendRecord(device, record)), "F01AF7@1");
    chunks += static_cast<unsigned>((size + 22) / 23);
    EXPECT_EQ(device.counters().chunks, chunks);
    EXPECT_EQ(device.AcceptedImage(),
              Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(at + size)));
    at += size;
  }
  EXPECT_EQ(device.counters().transmissions, sizes.size());
  EXPECT_FALSE(device.finished());
}

TEST(SubstituteDeviceTest, ChecksumFaultIsAnsweredCrcErrorAndNotStored) {
  const Bytes record = kit::MakeImage({50}, 3);
  Bytes wrong = record;
  wrong[20] ^= 0x01;
  SubstituteDevice device(BaseConfig());

  EXPECT_EQ(Describe(SendRecord(device, wrong)), "F020F7@1");
  EXPECT_TRUE(device.AcceptedImage().empty());
  EXPECT_EQ(device.counters().checksumErrors, 1u);

  EXPECT_EQ(Describe(SendRecord(device, record)), "F01AF7@1");
  EXPECT_EQ(device.AcceptedImage(), record);
}

// Damage to the text in transit: the record is refused as damaged and the next
// clean transmission of it goes through.
TEST(SubstituteDeviceTest, DamagedTextIsAnsweredDamaged) {
  using Mutation = std::function<void(std::string&)>;
  const auto lower = [](std::string& s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  };
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t chunk;
    Mutation mutate;
  };
  const Case cases[] = {
      {"lower case, one full chunk", 23, 0, lower},
      {"lower case, middle of three", 50, 1, lower},
      {"lower case, length field of two full chunks", 46, 0, lower},
      {"G in the payload", 24, 0, [](std::string& s) { s[10] = 'G'; }},
      {"G in the length field", 50, 0, [](std::string& s) { s[2] = 'G'; }},
      {"odd count in the last chunk", 50, 2, [](std::string& s) { s.pop_back(); }},
      {"odd count, only chunk", 4, 0, [](std::string& s) { s.pop_back(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes record = kit::MakeImage({c.size}, 5);
    auto chunks = ChunkTexts(record);
    c.mutate(chunks[c.chunk]);
    SubstituteDevice device(BaseConfig());

    EXPECT_EQ(Describe(SendChunks(device, chunks)), "F021F7@1");
    EXPECT_EQ(device.counters().damaged, 1u);
    EXPECT_TRUE(device.AcceptedImage().empty());

    EXPECT_EQ(Describe(SendRecord(device, record)), "F01AF7@1");
    EXPECT_EQ(device.AcceptedImage(), record);
    EXPECT_EQ(device.counters().transmissions, 2u);
  }
}

// Clean text, but the bytes do not make a record.
TEST(SubstituteDeviceTest, MalformedRecordsAreAnsweredDamaged) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
  };
  const Case cases[] = {
      {"more bytes than the length field", {"0004123400BAFF"}},
      {"fewer bytes than the length field", {"001E1234"}},
      {"length field below 2", {"000100"}},
      {"a lone byte", {"00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SubstituteDevice device(BaseConfig());
    EXPECT_EQ(Describe(SendChunks(device, c.chunks)), "F021F7@1");
    EXPECT_TRUE(device.AcceptedImage().empty());
    EXPECT_EQ(Describe(SendChunks(device, {"00041234BAFF"})), "F01AF7@1");
  }
}

TEST(SubstituteDeviceTest, RecordSentAgainIsAcknowledgedButStoredOnce) {
  const Bytes image = kit::MakeImage({30, 23}, 9);
  const Bytes a(image.begin(), image.begin() + 30), b(image.begin() + 30, image.end());
  SubstituteDevice device(BaseConfig());

  for (const Bytes* record : {&a, &a, &b, &b}) EXPECT_EQ(Describe(SendRecord(device, *record)), "F01AF7@1");
  EXPECT_EQ(device.AcceptedImage(), image);

  // Only the record accepted last counts as a repeat.
  EXPECT_EQ(Describe(SendRecord(device, a)), "F01AF7@1");
  EXPECT_EQ(device.AcceptedImage(), Concat({a, b, a}));
}

// --- Injected faults -------------------------------------------------------------

TEST(SubstituteDeviceTest, InjectedFaults) {
  const Bytes image = kit::MakeImage({30, 23, 5}, 21);
  const std::vector<Bytes> records = {Bytes(image.begin(), image.begin() + 30),
                                      Bytes(image.begin() + 30, image.begin() + 53),
                                      Bytes(image.begin() + 53, image.end())};
  struct Case {
    const char* name;
    std::function<void(Config&)> setup;
    std::vector<std::size_t> sent;     // records, in the order transmitted
    std::vector<std::string> replies;  // to each transmission
    std::vector<std::size_t> stored;   // the accepted image, as records
    bool finished;
  };
  const std::string ok = "F01AF7@1";
  const Case cases[] = {
      {"reply dropped, record sent again",
       [](Config& c) { c.dropReplyTo = {2}; },
       {0, 1, 1, 2},
       {ok, "", ok, ok},
       {0, 1, 2},
       false},
      {"late reply",
       [](Config& c) { c.lateReplyTo = {2}; },
       {0, 1, 2},
       {ok, "F01AF7@400", ok},
       {0, 1, 2},
       false},
      {"double reply", [](Config& c) { c.doubleReplyTo = {1}; }, {0, 1}, {ok + " " + ok, ok}, {0, 1}, false},
      {"one-byte reply",
       [](Config& c) { c.oneByteReplyTo = {1}; },
       {0, 0, 1},
       {"F0@1", ok, ok},
       {0, 1},
       false},
      {"status for a transmission",
       [](Config& c) {
         c.statusForTransmission = {{1, 0x25}};
       },
       {0, 0, 1},
       {"F025F7@1", ok, ok},
       {0, 1},
       false},
      {"forced acceptance of a sound record",
       [](Config& c) {
         c.statusForTransmission = {{2, 0x1A}};
       },
       {0, 1},
       {ok, ok},
       {0, 1},
       false},
      {"status for a record, twice",
       [](Config& c) {
         c.statusForRecord = {{2, {0x20, 2}}};
       },
       {0, 1, 1, 1, 2},
       {ok, "F020F7@1", "F020F7@1", ok, ok},
       {0, 1, 2},
       false},
      {"silent from record 2",
       [](Config& c) { c.silentFromRecord = 2; },
       {0, 1, 1, 2},
       {ok, "", "", ""},
       {0},
       false},
      {"finish at record 2",
       [](Config& c) { c.finishAtRecord = 2; },
       {0, 1, 2},
       {ok, "F077F7@1", ""},
       {0, 1},
       true},
      {"finish at the first record", [](Config& c) { c.finishAtRecord = 1; }, {0}, {"F077F7@1"}, {0}, true},
      // The unasked acceptance goes out at once, ahead of the device's own
      // word, which it does not change.
      {"an unasked acceptance before a refusal",
       [](Config& c) {
         c.unaskedAcceptanceBefore = {2};
         c.statusForRecord = {{2, {0x20, 1}}};
       },
       {0, 1, 1},
       {ok, "F01AF7@0 F020F7@1", ok},
       {0, 1},
       false},
      // Per transmission: a delay of its own, a copy after it, an unasked
      // acceptance at a moment of its own; the last word is the reply's.
      {"a slow refusal behind an unasked acceptance, and a copy",
       [](Config& c) {
         c.statusForTransmission = {{2, 0x20}};
         c.delayFor = {{2, 9}};
         c.unaskedAt = {{2, 3}};
         c.copyAfter = {{3, 4}};
       },
       {0, 1, 1},
       {ok, "F01AF7@3 F020F7@9", "F01AF7@1 F01AF7@5"},
       {0, 1},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config = BaseConfig();
    c.setup(config);
    SubstituteDevice device(config);
    SendRequest(device);
    for (std::size_t i = 0; i < c.sent.size(); ++i) {
      EXPECT_EQ(Describe(SendRecord(device, records[c.sent[i]])), c.replies[i]) << "transmission " << i + 1;
    }
    std::vector<Bytes> stored;
    for (std::size_t r : c.stored) stored.push_back(records[r]);
    EXPECT_EQ(device.AcceptedImage(), Concat(stored));
    EXPECT_EQ(device.finished(), c.finished);
    // A finished device is restarting and takes no further transmission in.
    if (!c.finished) {
      EXPECT_EQ(device.counters().transmissions, c.sent.size());
    }
  }
}

TEST(SubstituteDeviceTest, ForcedAcceptanceOfADamagedRecordStoresNothingAndMovesOn) {
  Config config = BaseConfig();
  config.statusForTransmission = {{1, 0x1A}};
  config.statusForRecord = {{2, {0x24, 1}}};
  SubstituteDevice device(config);
  const Bytes record = kit::MakeImage({24}, 4);
  auto chunks = ChunkTexts(record);
  chunks[0][6] = 'G';

  EXPECT_EQ(Describe(SendChunks(device, chunks)), "F01AF7@1");
  EXPECT_TRUE(device.AcceptedImage().empty());
  // The next transmission belongs to record 2.
  EXPECT_EQ(Describe(SendRecord(device, record)), "F024F7@1");
  EXPECT_EQ(device.counters().damaged, 0u);
}

TEST(SubstituteDeviceTest, LostOutputRefusesTheChunkAndEverythingAfter) {
  Config config = BaseConfig();
  config.loseOutputAtChunk = 3;
  SubstituteDevice device(config);
  const Bytes image = kit::MakeImage({30, 23}, 2);  // 2 chunks, then 1
  SendRequest(device);

  const auto first = ChunkTexts(Bytes(image.begin(), image.begin() + 30));
  EXPECT_FALSE(SendData(device, first[0]).refused);
  EXPECT_EQ(Describe(SendData(device, first[1]).replies), "F01AF7@1");

  const Delivery lost = SendData(device, ChunkTexts(Bytes(image.begin() + 30, image.end()))[0]);
  EXPECT_TRUE(lost.refused);
  EXPECT_TRUE(lost.replies.empty());
  EXPECT_TRUE(SendRequest(device).refused);
  EXPECT_TRUE(SendData(device, first[0]).refused);

  EXPECT_EQ(device.counters().chunks, 2u);
  EXPECT_EQ(device.counters().requests, 1u);
  EXPECT_EQ(device.counters().transmissions, 1u);
  EXPECT_EQ(device.AcceptedImage(), Bytes(image.begin(), image.begin() + 30));
}

}  // namespace
