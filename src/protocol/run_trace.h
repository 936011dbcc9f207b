// What the protocol has seen of the run, kept for its ending, and the
// protocol's events in the trace. The module's progress is read by the
// closing lines, also from the thread that takes an ending signal.
#pragma once

#include <cstdint>

#include "shared/trace.h"

// What the module has had of the kit so far.
struct ModuleProgress {
  std::uint32_t records;   // in the kit
  std::uint32_t accepted;  // records the module accepted
  bool sent;               // a record's transmission began: the module was changed
  bool whole;              // the module holds the whole kit
  // The record being sent (from 1) and its attempt; 0 before the first.
  std::uint32_t record;
  std::uint32_t attempt;
  // The module's last word, when it said one.
  bool answered;
  std::uint8_t lastStatus;
  const char* lastMeaning;  // its meaning, as the trace gave it
};

// A new run of a kit of the given records: nothing sent yet.
void StartModuleProgress(std::uint32_t records);
// Lock-free, allocation-free: safe from the signal-taking thread.
ModuleProgress ReadModuleProgress();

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

// The protocol's verdict in the words printed; finished: the update is done,
// the module's last word on every record an acceptance, so it holds the
// whole kit. (Without finished, the trace's own TraceVerdict.)
void TraceVerdict(const char* message, bool finished);
