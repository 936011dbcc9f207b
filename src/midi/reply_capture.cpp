#include "midi/reply_capture.h"
ReplyCapture g_replyCapture;
void CALLBACK MidiInCallback(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}
std::int16_t ReplyLength() { return 0; }
std::uint8_t TakeReplyStatus() { return 0; }
