#include "protocol/run_trace.h"

#include <atomic>

namespace {

// Read by the signal-taking thread as well: atomics.
std::atomic<std::uint32_t> g_records{0};
std::atomic<std::uint32_t> g_accepted{0};
std::atomic<bool> g_sent{false};
std::atomic<bool> g_whole{false};
std::atomic<std::uint32_t> g_record{0};
std::atomic<std::uint32_t> g_attempt{0};
std::atomic<int> g_lastStatus{-1};
std::atomic<const char*> g_lastMeaning{""};

// The main thread's alone.
std::uint32_t g_requests = 0;
std::uint32_t g_transmissions = 0;
std::uint16_t g_offset = 0;
std::int64_t g_lastChunkNs = -1;

std::uint64_t MsSince(std::int64_t ns) {
  return static_cast<std::uint64_t>((TraceNanoseconds() - ns) / 1000000);
}

}  // namespace

void StartModuleProgress(std::uint32_t records) {
  g_records.store(records);
  g_accepted.store(0);
  g_sent.store(false);
  g_whole.store(false);
  g_record.store(0);
  g_attempt.store(0);
  g_lastStatus.store(-1);
  g_lastMeaning.store("");
  g_requests = g_transmissions = 0;
  g_offset = 0;
  g_lastChunkNs = -1;
}

ModuleProgress ReadModuleProgress() {
  const int status = g_lastStatus.load();
  return {g_records.load(),    g_accepted.load(),
          g_sent.load(),       g_whole.load(),
          g_record.load(),     g_attempt.load(),
          status >= 0,         static_cast<std::uint8_t>(status < 0 ? 0 : status),
          g_lastMeaning.load()};
}

void TraceRequest() {
  ++g_requests;
  if (!TraceOn()) return;
  g_lastChunkNs = TraceNanoseconds();
  TraceEvent("request").Say("update request ").Number("request", g_requests).Say(" sent");
}

void TraceRequestAnswer(std::uint8_t status, const char* meaning) {
  g_lastMeaning.store(meaning);
  g_lastStatus.store(status);
  if (!TraceOn()) return;
  TraceEvent("request_answer")
      .Say("answer to update request ")
      .Number("request", g_requests)
      .Say(": ")
      .Status(status, meaning)
      .Say(", ")
      .Number("ms_after_request", MsSince(g_lastChunkNs))
      .Say(" ms after it");
}

void TraceRequestUnanswered() {
  if (!TraceOn()) return;
  TraceEvent("wait_ran_out")
      .Say("no answer to update request ")
      .Number("request", g_requests)
      .Say(" in its wait");
}

void TraceTransmission(std::uint16_t offset, std::uint16_t size) {
  g_sent.store(true);
  if (g_transmissions == 0 || offset != g_offset) {
    g_record.fetch_add(1);
    g_attempt.store(0);
  }
  g_attempt.fetch_add(1);
  ++g_transmissions;
  g_offset = offset;
  g_lastChunkNs = -1;
  if (!TraceOn()) return;
  TraceEvent("transmission")
      .Say("record ")
      .Number("record", g_record.load())
      .Say(" of ")
      .SayNumber(g_records.load())
      .Say(", offset ")
      .Number("offset", offset)
      .Say(", ")
      .Number("size", size)
      .Say(" bytes: attempt ")
      .Number("attempt", g_attempt.load());
}

void TraceLastChunkSent() { g_lastChunkNs = TraceOn() ? TraceNanoseconds() : -1; }

void TraceReply(std::uint8_t status, const char* meaning, ReplyKind kind) {
  g_lastMeaning.store(meaning);
  g_lastStatus.store(status);
  if (!TraceOn()) return;
  static constexpr const char* kKinds[] = {"answer", "maybe_late", "owed", "unasked"};
  static constexpr const char* kSays[] = {
      "",
      ", while earlier tries still owed answers: it may be a late one",
      ", owed to an earlier try: late",
      ", asked by no wait: doubled or unasked",
  };
  const auto which = static_cast<unsigned>(kind);
  const std::uint32_t record = g_record.load();
  TraceEvent e("reply");
  e.Say("reply ").Status(status, meaning);
  if (record == 0) {
    e.Say(" to the update requests");
  } else {
    e.Say(" to record ").Number("record", record).Say(" attempt ").Number("attempt", g_attempt.load());
  }
  if (g_lastChunkNs >= 0) {
    e.Say(", ")
        .Number(record == 0 ? "ms_after_request" : "ms_after_last_chunk", MsSince(g_lastChunkNs))
        .Say(record == 0 ? " ms after the last request" : " ms after the last chunk");
  }
  e.Say(kSays[which]).LogString("kind", kKinds[which]);
}

void TraceWaitRanOut(std::uint32_t polls) {
  if (!TraceOn()) return;
  TraceEvent("wait_ran_out")
      .Say("no reply to record ")
      .Number("record", g_record.load())
      .Say(" attempt ")
      .Number("attempt", g_attempt.load())
      .Say(" in ")
      .Number("polls", polls)
      .Say(" polls: its answer is owed");
}

void TraceOwedWaitRanOut(std::uint32_t owed, std::uint32_t polls) {
  if (!TraceOn()) return;
  TraceEvent("owed_wait_ran_out")
      .Say("no reply for ")
      .Number("polls", polls)
      .Say(" polls: ")
      .Number("owed", owed)
      .Say(owed == 1 ? " owed answer taken as lost" : " owed answers taken as lost");
}

void TraceRecordAccepted() {
  const std::uint32_t accepted = g_accepted.fetch_add(1) + 1;
  if (!TraceOn()) return;
  TraceEvent("accepted")
      .Say("record ")
      .Number("record", g_record.load())
      .Say(" accepted: ")
      .Number("accepted", accepted)
      .Say(" of ")
      .SayNumber(g_records.load());
}

void TraceVerdict(const char* message, bool finished) {
  if (finished) g_whole.store(true);
  TraceVerdict(message, static_cast<const char*>(nullptr));
}
