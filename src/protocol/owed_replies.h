// Replies the device still owes for transmissions whose wait ran out.
#pragma once

#include <cstdint>

// Goes on polling as a wait does, one reply fewer owed for each that comes,
// until none is owed or none has come for quietPolls polls (those are taken
// as lost). Returns the first status other than acceptance, the device's
// later word on what it had accepted; otherwise acceptance. owed is left at
// the replies still owed.
std::uint8_t AwaitOwedReplies(std::uint16_t& owed, std::uint16_t quietPolls);

// The same, for answers that are set aside whatever they say.
void SetAsideOwedReplies(std::uint16_t owed, std::uint16_t quietPolls);
