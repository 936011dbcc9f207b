// A substitute for the sound module's update firmware: whole System Exclusive
// messages in, replies out. No MIDI of its own, so it can sit behind the test
// fake in-process or behind a virtual port in a program of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace device {

enum class HandshakeAnswer {
  ModelCode,   // the kit's model: the transfer may begin
  Resetting,   // 0x15
  OtherModel,  // Config::otherModelCode
  Silent,      // never answers the request
};

struct Config {
  std::uint8_t modelCode = 0;               // the code it answers with
  std::vector<std::uint8_t> updateRequest;  // the 7 bytes it recognises

  HandshakeAnswer handshake = HandshakeAnswer::ModelCode;
  std::uint8_t otherModelCode = 0x01;
  unsigned ignoreRequests = 0;         // stay silent for the first n requests
  bool oneByteOnFirstRequest = false;  // answer the first request with a 1-byte message
  bool replyBeforeRequest = false;     // a model-code reply waiting before anything is sent

  unsigned replyDelayMs = 1;    // how long after the message a reply goes out
  unsigned requestDelayMs = 0;  // the same for update requests; 0: replyDelayMs
  unsigned lateDelayMs = 400;   // delay of a late reply, past every wait
  unsigned doubleDelayMs = 0;   // how long after a doubled reply its copy comes

  // Transmissions are numbered from 1 over the whole transfer, records from 1
  // in image order (a record sent again keeps its number).
  std::set<unsigned> dropReplyTo;     // transmissions whose reply is lost
  std::set<unsigned> lateReplyTo;     // transmissions answered after lateDelayMs
  std::set<unsigned> doubleReplyTo;   // transmissions answered twice
  std::set<unsigned> oneByteReplyTo;  // transmissions answered with a 1-byte message
  // Transmissions followed at once by an acceptance no one asked for (as a
  // merge or thru setup may send), ahead of their own answer.
  std::set<unsigned> unaskedAcceptanceBefore;
  std::map<unsigned, std::uint8_t> statusForTransmission;  // answer this status instead
  // By transmission, in ms: its reply's delay (over replyDelayMs and
  // lateDelayMs); its reply doubled, the copy this long after it; an
  // acceptance no one asked for, this long after its last chunk.
  std::map<unsigned, unsigned> delayFor;
  std::map<unsigned, unsigned> copyAfter;
  std::map<unsigned, unsigned> unaskedAt;
  struct RecordFault {
    std::uint8_t status;
    unsigned times;  // for its first `times` transmissions
  };
  std::map<unsigned, RecordFault> statusForRecord;
  unsigned silentFromRecord = 0;   // 0: never; k: no reply from record k on
  unsigned finishAtRecord = 0;     // 0: never; k: answer 0x77 when record k is accepted
  unsigned loseOutputAtChunk = 0;  // 0: never; n: the n-th record chunk (from 1) is refused
                                   // and every message after it
  // 0: never; n: another program's System Exclusive (a time code message)
  // on the device's output every n ms. Whoever runs the device keeps the
  // clock and sends ForeignMessage() when it is due.
  unsigned foreignEveryMs = 0;
};

// The message another program puts on the input every Config::foreignEveryMs:
// a full-frame time code message, whose byte 1 (0x7F) is no status.
std::vector<std::uint8_t> ForeignMessage();

struct Reply {
  std::vector<std::uint8_t> bytes;  // a whole message, F0 .. F7 (or a lone byte)
  unsigned delayMs;                 // after the message that caused it
};

struct Delivery {
  bool refused = false;  // the output port is gone: the message did not arrive
  std::vector<Reply> replies;
};

struct Counters {
  unsigned requests = 0;        // update requests received
  unsigned chunks = 0;          // record chunk messages received
  unsigned transmissions = 0;   // complete record transmissions
  unsigned damaged = 0;         // transmissions answered 0x21
  unsigned checksumErrors = 0;  // transmissions answered 0x20
};

class SubstituteDevice {
 public:
  explicit SubstituteDevice(Config config);

  // Replies that are waiting before the updater has sent anything.
  std::vector<Reply> Start();

  // One whole message as the updater sent it, from F0 to F7.
  Delivery Receive(const std::uint8_t* message, std::size_t length);

  // The records it accepted, back to back, each stored once.
  const std::vector<std::uint8_t>& AcceptedImage() const { return accepted_; }
  const Counters& counters() const { return counters_; }
  // By record number (from 1): the status of the last reply that went out
  // about that record. A verdict can be trusted only when every one is 0x1A.
  const std::map<unsigned, std::uint8_t>& LastWords() const { return lastWords_; }
  // Every record of an image of recordCount records has 0x1A as its last word.
  bool LastWordsAllAccepted(std::size_t recordCount) const;
  bool finished() const { return finished_; }
  // It has answered an update request (or announced itself) with its model code.
  bool identified() const { return identified_; }

 private:
  void AnswerRequest(Delivery& delivery);
  bool TakeChunk(const std::uint8_t* text, std::size_t length);  // true: transmission complete
  void EndTransmission(Delivery& delivery);

  Config config_;
  Counters counters_;
  std::vector<std::uint8_t> accepted_;
  std::vector<std::uint8_t> lastAccepted_;
  std::vector<std::uint8_t> record_;  // the record being rebuilt
  bool recordDamaged_ = false;
  bool lengthUnreadable_ = false;                       // the length field itself arrived damaged
  unsigned recordNumber_ = 1;                           // number of the record being received
  std::map<unsigned, unsigned> transmissionsOfRecord_;  // by record number
  std::map<unsigned, std::uint8_t> lastWords_;          // by record number
  bool identified_ = false;
  bool outputLost_ = false;
  bool finished_ = false;
};

}  // namespace device
