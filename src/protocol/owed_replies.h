// Replies the device still owes for transmissions whose wait ran out, replies
// no wait asked for, and how long the device lately took to answer.
#pragma once

#include <cstdint>

// A wait of polls as the protocol counts it, and the polls the transport's
// own round trip adds (MidiTransportPolls): held at the largest count rather
// than wrapped round to a short wait, which would take a late reply for the
// next one's.
std::uint16_t PollsWithTransport(std::uint32_t polls);

// Goes on polling as a wait does, one reply fewer owed for each that comes,
// until none is owed or none has come for quietPolls polls (those are taken
// as lost), or the MIDI system tells of the module (ModuleNoticed). Returns the first status other than
// acceptance, the device's later word on what it had accepted; otherwise acceptance. owed is left at the
// replies still owed; polled, if given, grows by the polls made.
std::uint8_t AwaitOwedReplies(std::uint16_t& owed, std::uint16_t quietPolls, std::uint16_t* polled = nullptr);

// The same, for answers that are set aside whatever they say.
void SetAsideOwedReplies(std::uint16_t owed, std::uint16_t quietPolls);

// What a reply found waiting before a transmission's last chunk goes out
// means: it cannot answer that transmission, which the device has not had
// whole.
enum class EarlyReply {
  None,       // nothing, left for the wait (owed to an earlier try), or a copy set aside
  Finished,   // 0x77: the device is done, whatever it was answering
  OutOfStep,  // the device's word on a record already taken as accepted differs
};

// What the transfer has heard so far, by which a reply no wait asked for is judged.
struct WordsSoFar {
  std::uint16_t owed = 0;     // this record's transmissions still owed a reply
  bool anyAccepted = false;   // a record of this run was taken as accepted
  bool refusalHeard = false;  // a word other than an acceptance was taken, not yet borne out
};

// Takes the reply waiting, if any, unless words.owed says it is an earlier
// try's, and judges it.
EarlyReply SetAsideEarlyReply(const WordsSoFar& words);

// The same, looking on for polls more polls and taking every reply that
// comes in them, unless one ends the look (Finished or OutOfStep) or the
// MIDI system tells of the module. slept, if given, grows by the polls made.
EarlyReply LookForUnaskedReplies(const WordsSoFar& words, std::uint16_t polls,
                                 std::uint16_t* slept = nullptr);

// How long, in microseconds from a transmission's last chunk, the device
// took to give the last few answers that no earlier try was owed: counted in
// whole polls, a fast answer would ask for one more poll of the look.
class AnswerTimes {
 public:
  void Note(std::uint32_t micros);
  // The look for unasked replies before the next record's last chunk lasts
  // until the slowest of them has passed since the previous last chunk, and
  // a little longer after an answer that came sooner than all of them by a
  // whole poll (a reply in the device's place comes before the device's
  // own); in microseconds.
  std::uint32_t LookMicros() const;

 private:
  std::uint32_t micros_[4] = {};
  unsigned count_ = 0;  // up to 4
  unsigned next_ = 0;
  bool lastWasEarly_ = false;
};
