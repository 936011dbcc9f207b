// The pause of a wait for the module's answer on Windows: an event that the
// input callback sets as it stores a reply (SetEvent is one of the few calls
// a MIDI callback may make).
#include "platform/platform.h"

namespace {

HANDLE ReplyEvent() {
  static const HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  return event;
}

}  // namespace

void PauseForReply(DWORD milliseconds) {
  const HANDLE event = ReplyEvent();
  if (event == nullptr) {
    Sleep(milliseconds);
    return;
  }
  // A reply stored before this pause has been looked for already.
  ResetEvent(event);
  WaitForSingleObject(event, milliseconds);
}

void WakeReplyPause() {
  if (const HANDLE event = ReplyEvent()) SetEvent(event);
}
