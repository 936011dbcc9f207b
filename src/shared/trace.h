// What a run tells the people who support it, when asked: a trace on the
// error stream (--verbose) and the same events as JSON Lines appended to a
// log (--log FILE). Standard output never changes. Without either every
// event is dropped at its first test.
//
// This file renders and writes; what the events say is decided by the
// layers that see them happen. Each event is one list of fields, and the
// list makes both lines: a field shown in the trace is the same value the
// log holds under its key.
//
// Each line is built in a buffer of its own and goes out with one write, so a
// run killed at any moment leaves every line before it whole. The closing
// lines may be written from the thread that takes an ending signal while the
// main thread is held anywhere: this path takes no lock and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>

// The log's layout; raised whenever a field changes its meaning or type.
inline constexpr int kLogSchemaVersion = 2;

// Writes the bytes to the descriptor with one call; the platform's write().
using TraceWriter = void (*)(int fd, const char* bytes, std::size_t size);

// Starts the clock and the sinks: the text trace on stderrFd when verbose,
// JSON Lines on logFd when it is not -1. Writes no event.
void StartTrace(bool verbose, int stderrFd, int logFd, TraceWriter writer);
bool TraceOn();
// Since StartTrace.
std::int64_t TraceNanoseconds();

// A line in fixed storage; what does not fit is cut, and the line still ends.
class TraceLine {
 public:
  void Put(const char* text);
  void PutChar(char c) {
    if (size_ < kRoom) data_[size_++] = c;
  }
  void PutNumber(std::uint64_t value);
  void PutSigned(std::int64_t value);
  void PutHexByte(std::uint8_t value);
  // Seconds with milliseconds, at least width characters, padded in front.
  void PutSeconds(std::int64_t ns, int width = 0);
  // A JSON string: names of ports and paths come from outside, so quotes,
  // backslashes and control bytes are escaped, and a byte that is no part of
  // valid UTF-8 is written as the character of its value.
  void PutJsonString(const char* text);
  // Ends the line and writes it with one call.
  void WriteTo(int fd, TraceWriter writer);

 private:
  static constexpr std::size_t kRoom = 4095;  // one byte kept for the line feed
  char data_[kRoom + 1];
  std::size_t size_ = 0;
};

// One event: "[   1.234] words" in the trace, {"t":1.234,"event":NAME,...}
// in the log, built field by field and written when it goes out of scope.
// Say* adds words to the trace alone, Log* a field to the log alone; the
// rest add the value to both, the trace showing the value, the log the key.
class TraceEvent {
 public:
  explicit TraceEvent(const char* name);
  ~TraceEvent();
  TraceEvent(const TraceEvent&) = delete;
  TraceEvent& operator=(const TraceEvent&) = delete;

  std::int64_t ns() const { return ns_; }

  TraceEvent& Say(const char* words);
  TraceEvent& SayNumber(std::uint64_t value);
  // The ending's words as one line: their line breaks left out.
  TraceEvent& SayMessage(const char* message);

  TraceEvent& Number(const char* key, std::uint64_t value);
  TraceEvent& String(const char* key, const char* value);
  // A reply's status: "0x1A (accepted)" in the trace; "status":"0x1A" and
  // "meaning":"accepted" in the log.
  TraceEvent& Status(std::uint8_t status, const char* meaning);
  TraceEvent& Seconds(const char* key, std::int64_t ns);

  TraceEvent& LogNumber(const char* key, std::uint64_t value);
  TraceEvent& LogSigned(const char* key, std::int64_t value);
  TraceEvent& LogString(const char* key, const char* value);
  TraceEvent& LogBool(const char* key, bool value);
  TraceEvent& LogSeconds(const char* key, std::int64_t ns);

 private:
  void Key(const char* key);

  std::int64_t ns_;
  TraceLine text_;
  TraceLine json_;
};

// The ending's own words, exactly as printed less the line breaks before
// and after them, once known, and why it came
// (which record, which check, which names), when the words do not say.
// Copied: the caller's buffer may go. Read by the closing lines.
void TraceVerdict(const char* message, const char* reason = nullptr);
// A failure's ending in one call: prints the words on standard output as
// they are, keeps them for the closing lines with the reason, and returns
// false for the stage to return.
bool FailWith(const char* words, const char* reason = nullptr);
struct TracedVerdict {
  const char* message;  // null: none was given
  const char* reason;   // null: none was given
};
TracedVerdict TheTracedVerdict();

// The closing lines are written once, whether the run ends or a signal ends
// it; marked only once they are out, so that a signal that holds the main
// thread half way through them still gets them said.
bool ClosingLinesWritten();
void MarkClosingLinesWritten();
