// Replies the device still owes for transmissions whose wait ran out.
#pragma once

#include <cstdint>

// A wait of polls as the protocol counts it, and the polls the transport's
// own round trip adds (MidiTransportPolls): held at the largest count rather
// than wrapped round to a short wait, which would take a late reply for the
// next one's.
std::uint16_t PollsWithTransport(std::uint32_t polls);

// Goes on polling as a wait does, one reply fewer owed for each that comes,
// until none is owed or none has come for quietPolls polls (those are taken
// as lost). Returns the first status other than acceptance, the device's
// later word on what it had accepted; otherwise acceptance. owed is left at
// the replies still owed; polled, if given, grows by the polls made.
std::uint8_t AwaitOwedReplies(std::uint16_t& owed, std::uint16_t quietPolls, std::uint16_t* polled = nullptr);

// The same, for answers that are set aside whatever they say.
void SetAsideOwedReplies(std::uint16_t owed, std::uint16_t quietPolls);

// What a reply found waiting before a transmission's last chunk goes out
// means: it cannot answer that transmission, which the device has not had
// whole.
enum class EarlyReply {
  None,      // nothing, left for the wait (owed to an earlier try), or a copy set aside
  Finished,  // 0x77: the device is done, whatever it was answering
  OutOfStep, // the device's word on a record already taken as accepted differs
};

// Takes the reply waiting, if any, unless owed (this record's transmissions
// still owed a reply) says it is an earlier try's. anyAccepted: a record of
// this run was taken as accepted. refusalHeard: a word other than an
// acceptance was taken in this run's transfer.
EarlyReply SetAsideEarlyReply(std::uint16_t owed, bool anyAccepted, bool refusalHeard);

// The same, looking on for polls more polls and taking every reply that
// comes in them, unless one ends the look (Finished or OutOfStep).
EarlyReply LookForUnaskedReplies(std::uint16_t owed, bool anyAccepted, bool refusalHeard, std::uint16_t polls);
