#include "shared/trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "shared/hex.h"

namespace {

// Read by the signal-taking thread as well: atomics, so no write of the main
// thread is a data race with the closing lines.
std::atomic<bool> g_on{false};
std::atomic<bool> g_verbose{false};
std::atomic<int> g_stderrFd{-1};
std::atomic<int> g_logFd{-1};
std::atomic<TraceWriter> g_writer{nullptr};
std::atomic<std::int64_t> g_startNs{0};
std::atomic<bool> g_closed{false};

// The verdict in two slots: the one being filled is never the one published,
// so the signal-taking thread reads whole words or none.
struct VerdictSlot {
  char message[1024];
  char reason[1024];
  bool hasReason;
};
VerdictSlot g_verdicts[2];
std::atomic<int> g_published{-1};

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The length of the valid UTF-8 sequence at text, 0 when there is none.
int Utf8Length(const unsigned char* text) {
  const unsigned char c = text[0];
  int length = 0;
  std::uint32_t code = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    code = code << 6 | (text[i] & 0x3F);
  }
  const std::uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Where text ends less the line breaks at its end.
const char* EndLessLineBreaks(const char* text) {
  const char* end = text + std::strlen(text);
  while (end != text && (end[-1] == '\n' || end[-1] == '\r')) --end;
  return end;
}

// Copies text less the line breaks around it, cut to fit, terminated.
void CopyCut(char* field, std::size_t size, const char* text) {
  while (*text == '\n' || *text == '\r') ++text;
  const std::size_t whole = static_cast<std::size_t>(EndLessLineBreaks(text) - text);
  std::size_t length = 0;
  while (length + 1 < size && length < whole) ++length;
  std::memcpy(field, text, length);
  field[length] = '\0';
}

}  // namespace

void TraceLine::Put(const char* text) {
  while (*text != '\0') PutChar(*text++);
}

void TraceLine::PutNumber(std::uint64_t value) {
  char digits[20];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n != 0) PutChar(digits[--n]);
}

void TraceLine::PutSigned(std::int64_t value) {
  if (value < 0) PutChar('-');
  PutNumber(value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value));
}

void TraceLine::PutHexByte(std::uint8_t value) {
  char digits[2];
  PutHexDigits(value, digits);
  PutChar(digits[0]);
  PutChar(digits[1]);
}

void TraceLine::PutSeconds(std::int64_t ns, int width) {
  const std::int64_t ms = ns < 0 ? 0 : ns / 1000000;
  int length = 5;  // "S.mmm"
  for (std::int64_t s = ms / 1000; s >= 10; s /= 10) ++length;
  for (; length < width; ++length) PutChar(' ');
  PutNumber(static_cast<std::uint64_t>(ms / 1000));
  PutChar('.');
  PutChar(static_cast<char>('0' + ms / 100 % 10));
  PutChar(static_cast<char>('0' + ms / 10 % 10));
  PutChar(static_cast<char>('0' + ms % 10));
}

void TraceLine::PutJsonString(const char* text) {
  PutChar('"');
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  const auto* end = at + std::strlen(text);
  while (at < end) {
    const unsigned char c = *at;
    if (c == '"' || c == '\\') {
      PutChar('\\');
      PutChar(static_cast<char>(c));
      ++at;
    } else if (c == '\n') {
      Put("\\n");
      ++at;
    } else if (c < 0x20 || c == 0x7F) {
      Put("\\u00");
      PutHexByte(c);
      ++at;
    } else if (c < 0x80) {
      PutChar(static_cast<char>(c));
      ++at;
    } else if (const int length = Utf8Length(at); length > 0 && at + length <= end) {
      for (int i = 0; i < length; ++i) PutChar(static_cast<char>(at[i]));
      at += length;
    } else {
      Put("\\u00");
      PutHexByte(c);
      ++at;
    }
  }
  PutChar('"');
}

void TraceLine::WriteTo(int fd, TraceWriter writer) {
  data_[size_++] = '\n';
  if (writer != nullptr && fd >= 0) writer(fd, data_, size_);
}

TraceEvent::TraceEvent(const char* name) : ns_(TraceNanoseconds()) {
  text_.PutChar('[');
  text_.PutSeconds(ns_, 8);
  text_.Put("] ");
  json_.Put("{\"t\":");
  json_.PutSeconds(ns_);
  json_.Put(",\"event\":");
  json_.PutJsonString(name);
}

TraceEvent::~TraceEvent() {
  const TraceWriter writer = g_writer.load(std::memory_order_relaxed);
  if (g_verbose.load(std::memory_order_relaxed))
    text_.WriteTo(g_stderrFd.load(std::memory_order_relaxed), writer);
  const int log = g_logFd.load(std::memory_order_relaxed);
  if (log >= 0) {
    json_.PutChar('}');
    json_.WriteTo(log, writer);
  }
}

void TraceEvent::Key(const char* key) {
  json_.PutChar(',');
  json_.PutJsonString(key);
  json_.PutChar(':');
}

TraceEvent& TraceEvent::Say(const char* words) {
  text_.Put(words);
  return *this;
}

TraceEvent& TraceEvent::SayNumber(std::uint64_t value) {
  text_.PutNumber(value);
  return *this;
}

TraceEvent& TraceEvent::SayMessage(const char* message) {
  for (; *message != '\0'; ++message) {
    if (*message != '\n' && *message != '\r') text_.PutChar(*message);
  }
  return *this;
}

TraceEvent& TraceEvent::Number(const char* key, std::uint64_t value) {
  text_.PutNumber(value);
  return LogNumber(key, value);
}

TraceEvent& TraceEvent::String(const char* key, const char* value) {
  text_.Put(value);
  return LogString(key, value);
}

TraceEvent& TraceEvent::Status(std::uint8_t status, const char* meaning) {
  char hex[5] = {'0', 'x', 0, 0, 0};
  PutHexDigits(status, hex + 2);
  text_.Put(hex);
  text_.Put(" (");
  text_.Put(meaning);
  text_.Put(")");
  LogString("status", hex);
  return LogString("meaning", meaning);
}

TraceEvent& TraceEvent::Seconds(const char* key, std::int64_t ns) {
  text_.PutSeconds(ns);
  return LogSeconds(key, ns);
}

TraceEvent& TraceEvent::LogNumber(const char* key, std::uint64_t value) {
  Key(key);
  json_.PutNumber(value);
  return *this;
}

TraceEvent& TraceEvent::LogSigned(const char* key, std::int64_t value) {
  Key(key);
  json_.PutSigned(value);
  return *this;
}

TraceEvent& TraceEvent::LogString(const char* key, const char* value) {
  Key(key);
  json_.PutJsonString(value);
  return *this;
}

TraceEvent& TraceEvent::LogBool(const char* key, bool value) {
  Key(key);
  json_.Put(value ? "true" : "false");
  return *this;
}

TraceEvent& TraceEvent::LogSeconds(const char* key, std::int64_t ns) {
  Key(key);
  json_.PutSeconds(ns);
  return *this;
}

void StartTrace(bool verbose, int stderrFd, int logFd, TraceWriter writer) {
  g_startNs.store(NowNs());
  g_verbose.store(verbose);
  g_stderrFd.store(stderrFd);
  g_logFd.store(logFd);
  g_writer.store(writer);
  g_closed.store(false);
  g_published.store(-1);
  g_on.store(verbose || logFd >= 0);
}

bool TraceOn() { return g_on.load(std::memory_order_relaxed); }

std::int64_t TraceNanoseconds() { return NowNs() - g_startNs.load(std::memory_order_relaxed); }

void TraceVerdict(const char* message, const char* reason) {
  const int slot = g_published.load() == 0 ? 1 : 0;
  VerdictSlot& into = g_verdicts[slot];
  CopyCut(into.message, sizeof into.message, message);
  into.hasReason = reason != nullptr;
  CopyCut(into.reason, sizeof into.reason, reason != nullptr ? reason : "");
  g_published.store(slot);
}

bool FailWith(const char* words, const char* reason) {
  TraceVerdict(words, reason);
  std::fputs(words, stdout);
  return false;
}

TracedVerdict TheTracedVerdict() {
  const int slot = g_published.load();
  if (slot < 0) return {nullptr, nullptr};
  const VerdictSlot& from = g_verdicts[slot];
  return {from.message, from.hasReason ? from.reason : nullptr};
}

bool ClosingLinesWritten() { return g_closed.load(); }
void MarkClosingLinesWritten() { g_closed.store(true); }
