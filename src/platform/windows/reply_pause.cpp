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

std::uint64_t MonotonicMicroseconds() {
  static const LONGLONG frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<std::uint64_t>(now.QuadPart / frequency) * 1000000u +
         static_cast<std::uint64_t>(now.QuadPart % frequency) * 1000000u /
             static_cast<std::uint64_t>(frequency);
}

// Whole milliseconds at a time, as Sleep and the waits count them: a pause
// may end late, never early.
void PauseUntil(std::uint64_t until) {
  for (std::uint64_t now = MonotonicMicroseconds(); now < until; now = MonotonicMicroseconds()) {
    Sleep(static_cast<DWORD>((until - now + 999) / 1000));
  }
}

void PauseForReplyUntil(std::uint64_t until) {
  const std::uint64_t now = MonotonicMicroseconds();
  if (now < until) PauseForReply(static_cast<DWORD>((until - now + 999) / 1000));
}

void WakeReplyPause() {
  if (const HANDLE event = ReplyEvent()) SetEvent(event);
}
