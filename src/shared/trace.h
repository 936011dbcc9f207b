// What a run tells the people who support it, when asked: a trace on the
// error stream (--verbose) and the same events as JSON Lines appended to a
// log (--log FILE). Standard output never changes. Without either every call
// here returns at its first test.
//
// Each line is built in a buffer of its own and goes out with one write, so a
// run killed at any moment leaves every line before it whole. The closing
// line may be written from the thread that takes an ending signal while the
// main thread is held anywhere: that path takes no lock and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the bytes to the descriptor with one call; the platform's write().
using TraceWriter = void (*)(int fd, const char* bytes, std::size_t size);

// Starts the clock and the sinks: the text trace on stderrFd when verbose,
// JSON Lines on logFd when it is not -1. The log's first line names version.
void StartTrace(bool verbose, int stderrFd, int logFd, TraceWriter writer, const char* version);
bool TraceOn();

// The kit as validated: its path, image size, digest and records.
void TraceKit(const char* path, std::uint32_t bytes, const char* sha256Hex, std::uint32_t records,
              std::uint32_t smallest, std::uint32_t largest);

// The MIDI system the device stage asks, by the platform's name for it; null
// when none can be reached, which is no module missing.
void TraceMidiSystem(const char* name);
// The device stage: how many inputs were counted, which ports were opened,
// which passed over, and why.
void TraceInputsCounted(std::uint32_t listed, std::uint32_t counted, const char* named);
void TraceOutputChoice(std::uint32_t index, const char* why);
void TracePortOpened(const char* direction, std::uint32_t index, const char* name);
void TracePortPassedOver(const char* direction, std::uint32_t index, const char* name, const char* why);

// The handshake: each request sent, its answer, or its wait run out.
void TraceRequest();
void TraceRequestAnswer(std::uint8_t status, const char* meaning);
void TraceRequestUnanswered();

// The transfer. A transmission of the record at offset: a new offset is the
// next record, the same one its next attempt. The last chunk starts the
// clock of the replies.
void TraceTransmission(std::uint16_t offset, std::uint16_t size);
void TraceLastChunkSent();
// Whose answer a reply is, as far as the transfer can tell.
enum class ReplyKind {
  Answer,     // the wait's own, no earlier try owed one
  MaybeLate,  // taken by the wait while earlier tries still owed answers
  Owed,       // taken while waiting for the answers earlier tries owed
  Unasked,    // no wait owed it: a copy, or one the device sent unasked
};
void TraceReply(std::uint8_t status, const char* meaning, ReplyKind kind);
void TraceWaitRanOut(std::uint32_t polls);
// The wait for owed answers went quiet for polls with owed still owed: lost.
void TraceOwedWaitRanOut(std::uint32_t owed, std::uint32_t polls);
void TraceRecordAccepted();

// The ending's own words (the message printed), once known; finished: the
// update is done, the module's last word on every record an acceptance.
void TraceVerdict(const char* message, bool finished = false);
// The last lines of a run that ends with exitStatus: the verdict, the time,
// and the module's condition in plain words. Written once.
void TraceEnd(int exitStatus);
// The same from the signal-taking thread, for an ending signal; safe to call
// while the main thread is stopped anywhere.
void TraceEndBySignal(int signalNumber);
