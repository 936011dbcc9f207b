#include "substitute_device.h"

#include <algorithm>
#include <utility>

namespace device {
namespace {

constexpr std::uint8_t kSysExStart = 0xF0;
constexpr std::uint8_t kSysExEnd = 0xF7;

constexpr std::uint8_t kResetting = 0x15;
constexpr std::uint8_t kAccepted = 0x1A;
constexpr std::uint8_t kChecksumError = 0x20;
constexpr std::uint8_t kDamaged = 0x21;
constexpr std::uint8_t kFinished = 0x77;

// The updater cuts a record into 23-byte pieces of 46 characters; only the
// last piece of a record may be shorter.
constexpr std::size_t kFullChunkChars = 46;

// Value of one hex character, or -1. Lower case still gives its value (so the
// record's length stays readable), but the updater never writes it: the
// caller counts it as damage all the same.
int HexValue(std::uint8_t c, bool& clean) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  clean = false;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

Reply StatusReply(std::uint8_t status, unsigned delayMs) {
  return Reply{{kSysExStart, status, kSysExEnd}, delayMs};
}

// 0x1A for a sound record, otherwise the status that names its fault.
std::uint8_t Verdict(const std::vector<std::uint8_t>& record, bool damaged) {
  if (damaged || record.size() < 2) return kDamaged;
  const std::size_t lengthField = (std::size_t{record[0]} << 8) | record[1];
  if (lengthField < 2 || record.size() != lengthField + 2) return kDamaged;
  unsigned sum = 0;
  for (std::size_t i = 2; i < lengthField; ++i) sum += record[i];
  sum += record[lengthField] | (unsigned{record[lengthField + 1]} << 8);
  return (sum & 0xFFFFu) == 0 ? kAccepted : kChecksumError;
}

}  // namespace

std::vector<std::uint8_t> ForeignMessage() {
  return {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xF7};
}

SubstituteDevice::SubstituteDevice(Config config) : config_(std::move(config)) {}

bool SubstituteDevice::LastWordsAllAccepted(std::size_t recordCount) const {
  if (lastWords_.size() != recordCount) return false;
  for (unsigned number = 1; number <= recordCount; ++number) {
    const auto word = lastWords_.find(number);
    if (word == lastWords_.end() || (word->second != kAccepted && word->second != kFinished)) return false;
  }
  return true;
}

std::vector<Reply> SubstituteDevice::Start() {
  std::vector<Reply> waiting;
  if (config_.replyBeforeRequest) {
    waiting.push_back(StatusReply(config_.modelCode, 0));
    identified_ = true;
  }
  return waiting;
}

Delivery SubstituteDevice::Receive(const std::uint8_t* message, std::size_t length) {
  Delivery delivery;
  if (outputLost_) {
    delivery.refused = true;
    return delivery;
  }

  const std::uint8_t* data = message;
  std::size_t count = length;
  if (count > 0 && data[0] == kSysExStart) {
    ++data;
    --count;
  }
  if (count > 0 && data[count - 1] == kSysExEnd) --count;

  if (count == config_.updateRequest.size() &&
      std::equal(data, data + count, config_.updateRequest.begin())) {
    ++counters_.requests;
    AnswerRequest(delivery);
    return delivery;
  }

  if (config_.loseOutputAtChunk != 0 && counters_.chunks + 1 == config_.loseOutputAtChunk) {
    outputLost_ = true;
    delivery.refused = true;
    return delivery;
  }
  ++counters_.chunks;
  // Once finished the device is restarting and takes nothing more in.
  if (finished_) return delivery;
  if (TakeChunk(data, count)) EndTransmission(delivery);
  return delivery;
}

void SubstituteDevice::AnswerRequest(Delivery& delivery) {
  if (finished_) return;
  // A request starts the exchange afresh: a record half received is dropped.
  record_.clear();
  recordDamaged_ = false;
  lengthUnreadable_ = false;

  const unsigned request = counters_.requests;
  const unsigned delayMs = config_.requestDelayMs != 0 ? config_.requestDelayMs : config_.replyDelayMs;
  if (request == 1 && config_.oneByteOnFirstRequest) {
    delivery.replies.push_back(Reply{{kSysExStart}, delayMs});
    return;
  }
  if (request <= config_.ignoreRequests) return;

  switch (config_.handshake) {
    case HandshakeAnswer::ModelCode:
      identified_ = true;
      delivery.replies.push_back(StatusReply(config_.modelCode, delayMs));
      break;
    case HandshakeAnswer::Resetting:
      delivery.replies.push_back(StatusReply(kResetting, delayMs));
      break;
    case HandshakeAnswer::OtherModel:
      delivery.replies.push_back(StatusReply(config_.otherModelCode, delayMs));
      break;
    case HandshakeAnswer::Silent:
      break;
  }
}

// Chunks carry no number or length of their own, so the end of a transmission
// is found two ways: the record holds as many bytes as its length field asks
// for, or a chunk is shorter than a full one (the updater's last piece). The
// second rule ends a transmission whose length field arrived damaged; a damaged
// length field in a record of whole 46-character chunks cannot be ended by
// either, and the device waits on for a short chunk, as it has lost its place.
bool SubstituteDevice::TakeChunk(const std::uint8_t* text, std::size_t length) {
  if (length % 2 != 0 || length > kFullChunkChars) recordDamaged_ = true;
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    bool clean = true;
    const int high = HexValue(text[i], clean);
    const int low = HexValue(text[i + 1], clean);
    if (!clean) recordDamaged_ = true;
    if (high < 0 || low < 0) {
      if (record_.size() < 2) lengthUnreadable_ = true;
      record_.push_back(0);  // keeps the place of the bytes behind it
    } else {
      record_.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
  }
  if (length < kFullChunkChars) return true;
  if (lengthUnreadable_ || record_.size() < 2) return false;
  const std::size_t size = ((std::size_t{record_[0]} << 8) | record_[1]) + 2;
  return record_.size() >= size;
}

void SubstituteDevice::EndTransmission(Delivery& delivery) {
  const unsigned transmission = ++counters_.transmissions;
  std::vector<std::uint8_t> record = std::move(record_);
  record_.clear();
  const bool damaged = recordDamaged_ || lengthUnreadable_;
  recordDamaged_ = false;
  lengthUnreadable_ = false;

  const std::uint8_t verdict = Verdict(record, damaged);
  const bool sound = verdict == kAccepted;
  // The protocol carries no record number, so a record that is byte for byte
  // the one accepted last can only be that record sent again because our
  // reply went missing: it is acknowledged again and not stored twice. (An
  // image that holds the same record twice in a row is therefore stored once.)
  const bool repeat = sound && !lastAccepted_.empty() && record == lastAccepted_;
  const unsigned number = repeat ? recordNumber_ - 1 : recordNumber_;
  const unsigned nthOfRecord = ++transmissionsOfRecord_[number];

  if (config_.silentFromRecord != 0 && number >= config_.silentFromRecord) return;

  std::uint8_t status = verdict;
  if (auto forced = config_.statusForTransmission.find(transmission);
      forced != config_.statusForTransmission.end()) {
    status = forced->second;
  } else if (auto fault = config_.statusForRecord.find(number);
             fault != config_.statusForRecord.end() && nthOfRecord <= fault->second.times) {
    status = fault->second.status;
  }

  if (status == kAccepted && !repeat) {
    // An acceptance moves the updater on to the next record, even one forced
    // on a record that was not sound (which is then not stored).
    ++recordNumber_;
    lastAccepted_.clear();
    if (sound) {
      accepted_.insert(accepted_.end(), record.begin(), record.end());
      lastAccepted_ = std::move(record);
      if (config_.finishAtRecord == number) {
        status = kFinished;
        finished_ = true;
      }
    }
  }
  if (status == kDamaged) ++counters_.damaged;
  if (status == kChecksumError) ++counters_.checksumErrors;

  if (config_.unaskedAcceptanceBefore.count(transmission) != 0) {
    delivery.replies.push_back(StatusReply(kAccepted, 0));
  }
  if (auto unasked = config_.unaskedAt.find(transmission); unasked != config_.unaskedAt.end()) {
    delivery.replies.push_back(StatusReply(kAccepted, unasked->second));
  }
  if (config_.dropReplyTo.count(transmission) != 0) return;
  Reply reply = StatusReply(status, config_.replyDelayMs);
  if (config_.oneByteReplyTo.count(transmission) != 0) {
    reply.bytes = {kSysExStart};  // carries no status: no word on the record
  } else {
    lastWords_[number] = status;
  }
  if (config_.lateReplyTo.count(transmission) != 0) reply.delayMs = config_.lateDelayMs;
  if (auto delay = config_.delayFor.find(transmission); delay != config_.delayFor.end())
    reply.delayMs = delay->second;
  delivery.replies.push_back(reply);
  if (config_.doubleReplyTo.count(transmission) != 0) {
    Reply copy = reply;
    copy.delayMs += config_.doubleDelayMs;
    delivery.replies.push_back(copy);
  }
  if (auto copy = config_.copyAfter.find(transmission); copy != config_.copyAfter.end()) {
    reply.delayMs += copy->second;
    delivery.replies.push_back(reply);
  }
}

}  // namespace device
