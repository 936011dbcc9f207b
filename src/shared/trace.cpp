#include "shared/trace.h"

#include <atomic>
#include <chrono>

namespace {

// Read by the signal-taking thread as well: atomics, so no write of the main
// thread is a data race with the closing line.
std::atomic<bool> g_on{false};
std::atomic<bool> g_verbose{false};
std::atomic<int> g_stderrFd{-1};
std::atomic<int> g_logFd{-1};
std::atomic<TraceWriter> g_writer{nullptr};
std::atomic<std::int64_t> g_startNs{0};
std::atomic<bool> g_ended{false};

std::atomic<std::uint32_t> g_records{0};
std::atomic<std::uint32_t> g_accepted{0};
std::atomic<bool> g_anySent{false};
std::atomic<bool> g_kitSeen{false};
std::atomic<bool> g_finished{false};
std::atomic<const char*> g_verdict{nullptr};

// The main thread's alone.
std::uint32_t g_requests = 0;
std::uint32_t g_record = 0;
std::uint32_t g_attempt = 0;
std::uint32_t g_transmissions = 0;
std::uint16_t g_offset = 0;
std::int64_t g_lastChunkNs = -1;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A line in fixed storage; what does not fit is cut, and the line still ends.
class Line {
 public:
  void Put(const char* text) {
    while (*text != '\0') PutChar(*text++);
  }
  void PutChar(char c) {
    if (size_ < kRoom) data_[size_++] = c;
  }
  void PutNumber(std::uint64_t value) {
    char digits[20];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n != 0) PutChar(digits[--n]);
  }
  void PutSigned(std::int64_t value) {
    if (value < 0) PutChar('-');
    PutNumber(value < 0 ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value));
  }
  void PutHexByte(std::uint8_t value) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    PutChar(kDigits[value >> 4]);
    PutChar(kDigits[value & 15]);
  }
  // Seconds with milliseconds, at least width characters, padded in front.
  void PutSeconds(std::int64_t ns, int width = 0) {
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
  // A JSON string: names of ports and paths come from outside, so quotes,
  // backslashes and control bytes are escaped, and a byte that is no part of
  // valid UTF-8 is written as the character of its value.
  void PutJsonString(const char* text) {
    PutChar('"');
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    while (*at != 0) {
      const unsigned char c = *at;
      if (c == '"' || c == '\\') {
        PutChar('\\');
        PutChar(static_cast<char>(c));
        ++at;
      } else if (c < 0x20 || c == 0x7F) {
        PutEscape(c);
        ++at;
      } else if (c < 0x80) {
        PutChar(static_cast<char>(c));
        ++at;
      } else if (const int length = Utf8Length(at); length > 0) {
        for (int i = 0; i < length; ++i) PutChar(static_cast<char>(at[i]));
        at += length;
      } else {
        PutEscape(c);
        ++at;
      }
    }
    PutChar('"');
  }
  // Ends the line and writes it with one call.
  void WriteTo(int fd, TraceWriter writer) {
    data_[size_++] = '\n';
    if (writer != nullptr && fd >= 0) writer(fd, data_, size_);
  }

 private:
  static constexpr std::size_t kRoom = 2047;  // one byte kept for the line feed

  void PutEscape(unsigned char c) {
    Put("\\u00");
    PutHexByte(c);
  }
  // The length of the valid UTF-8 sequence at text, 0 when there is none.
  static int Utf8Length(const unsigned char* text) {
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

  char data_[kRoom + 1];
  std::size_t size_ = 0;
};

// One event in its two forms: "[   1.234] words" for the trace, an object
// with "t" and "event" for the log.
class Event {
 public:
  explicit Event(const char* name) : ns_(NowNs() - g_startNs.load(std::memory_order_relaxed)) {
    text.PutChar('[');
    text.PutSeconds(ns_, 8);
    text.Put("] ");
    json.Put("{\"t\":");
    json.PutSeconds(ns_);
    json.Put(",\"event\":");
    json.PutJsonString(name);
  }
  std::int64_t ns() const { return ns_; }
  // The log's fields.
  void Number(const char* key, std::uint64_t value) {
    Key(key);
    json.PutNumber(value);
  }
  void Signed(const char* key, std::int64_t value) {
    Key(key);
    json.PutSigned(value);
  }
  void String(const char* key, const char* value) {
    Key(key);
    json.PutJsonString(value);
  }
  void Bool(const char* key, bool value) {
    Key(key);
    json.Put(value ? "true" : "false");
  }
  void Seconds(const char* key, std::int64_t ns) {
    Key(key);
    json.PutSeconds(ns);
  }
  ~Event() {
    const TraceWriter writer = g_writer.load(std::memory_order_relaxed);
    if (g_verbose.load(std::memory_order_relaxed))
      text.WriteTo(g_stderrFd.load(std::memory_order_relaxed), writer);
    const int log = g_logFd.load(std::memory_order_relaxed);
    if (log >= 0) {
      json.PutChar('}');
      json.WriteTo(log, writer);
    }
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  Line text;
  Line json;

 private:
  void Key(const char* key) {
    json.PutChar(',');
    json.PutJsonString(key);
    json.PutChar(':');
  }
  std::int64_t ns_;
};

bool On() { return g_on.load(std::memory_order_relaxed); }

// The ending's words without their line breaks: "Error in updating."
void PutMessage(Line& line, const char* message) {
  for (; *message != '\0'; ++message) {
    if (*message != '\n' && *message != '\r') line.PutChar(*message);
  }
}

void PutStatus(Line& text, std::uint8_t status, const char* meaning) {
  text.Put("0x");
  text.PutHexByte(status);
  text.Put(" (");
  text.Put(meaning);
  text.Put(")");
}

// The verdict, the time and the module's condition, from what the run
// reached. Lock-free and allocation-free for the signal-taking thread.
void WriteEnding(int exitStatus, int signalNumber) {
  // Marked written only once both lines are out: a signal that holds the
  // main thread half way through still gets the module's condition said.
  if (!On() || g_ended.load()) return;
  const std::uint32_t records = g_records.load();
  const std::uint32_t accepted = g_accepted.load();
  const bool sent = g_anySent.load();
  const bool whole = g_finished.load();
  const char* verdict = g_verdict.load();
  {
    Event end(signalNumber != 0 ? "interrupted" : "end");
    if (signalNumber != 0) {
      end.text.Put("ended by signal ");
      end.text.PutNumber(static_cast<std::uint64_t>(signalNumber));
      end.text.Put(", exit status ");
    } else {
      end.text.Put("verdict: ");
      if (verdict != nullptr) {
        PutMessage(end.text, verdict);
      } else {
        end.text.Put(sent               ? "the transfer stopped"
                     : g_kitSeen.load() ? "stopped before the transfer"
                                        : "the kit could not be used");
      }
      end.text.Put("; exit status ");
    }
    end.text.PutSigned(exitStatus);
    end.text.Put(", after ");
    end.text.PutSeconds(end.ns());
    end.text.Put(" s");
    if (signalNumber != 0) end.Number("signal", static_cast<std::uint64_t>(signalNumber));
    end.Signed("exit_status", exitStatus);
    end.Seconds("seconds", end.ns());
    if (verdict != nullptr) {
      // The verdict's words, as printed, less their line breaks.
      end.json.Put(",\"verdict\":\"");
      for (const char* at = verdict; *at != '\0'; ++at) {
        if (*at == '\n' || *at == '\r') continue;
        if (*at == '"' || *at == '\\') end.json.PutChar('\\');
        end.json.PutChar(*at);
      }
      end.json.PutChar('"');
    }
  }
  {
    Event module("module");
    module.Number("records", records);
    module.Number("accepted", accepted);
    module.Bool("sent", sent);
    if (whole) {
      module.text.Put("the module accepted ");
      module.text.PutNumber(accepted);
      module.text.Put(" of ");
      module.text.PutNumber(records);
      module.text.Put(accepted == records ? " records: " : " records and reported the update finished: ");
      module.text.Put("the module has the whole kit");
      module.String("condition", "whole");
    } else if (!sent) {
      module.text.Put("nothing was sent: the module was not changed");
      module.String("condition", "unchanged");
    } else {
      module.text.Put("the module accepted ");
      module.text.PutNumber(accepted);
      module.text.Put(" of ");
      module.text.PutNumber(records);
      module.text.Put(
          " records: the module holds an incomplete firmware: leave it switched on and run the "
          "update again");
      module.String("condition", "incomplete");
    }
  }
  g_ended.store(true);
}

}  // namespace

void StartTrace(bool verbose, int stderrFd, int logFd, TraceWriter writer, const char* version) {
  g_startNs.store(NowNs());
  g_verbose.store(verbose);
  g_stderrFd.store(stderrFd);
  g_logFd.store(logFd);
  g_writer.store(writer);
  g_ended.store(false);
  g_records.store(0);
  g_accepted.store(0);
  g_anySent.store(false);
  g_kitSeen.store(false);
  g_finished.store(false);
  g_verdict.store(nullptr);
  g_requests = g_record = g_attempt = g_transmissions = 0;
  g_offset = 0;
  g_lastChunkNs = -1;
  g_on.store(verbose || logFd >= 0);
  if (!On()) return;
  Event start("start");
  start.text.Put("korvanel-update ");
  start.text.Put(version);
  start.String("program", "korvanel-update");
  start.String("version", version);
}

bool TraceOn() { return On(); }

void TraceKit(const char* path, std::uint32_t bytes, const char* sha256Hex, std::uint32_t records,
              std::uint32_t smallest, std::uint32_t largest) {
  g_records.store(records);
  g_kitSeen.store(true);
  if (!On()) return;
  Event kit("kit");
  kit.text.Put("kit ");
  kit.text.Put(path);
  kit.text.Put(": ");
  kit.text.PutNumber(bytes);
  kit.text.Put(" bytes, ");
  kit.text.PutNumber(records);
  kit.text.Put(" records of ");
  kit.text.PutNumber(smallest);
  kit.text.Put(" to ");
  kit.text.PutNumber(largest);
  kit.text.Put(" bytes, sha256 ");
  kit.text.Put(sha256Hex);
  kit.String("path", path);
  kit.Number("bytes", bytes);
  kit.String("sha256", sha256Hex);
  kit.Number("records", records);
  kit.Number("smallest_record", smallest);
  kit.Number("largest_record", largest);
}

void TraceInputsCounted(std::uint32_t listed, std::uint32_t counted, const char* named) {
  if (!On()) return;
  Event e("inputs");
  e.text.Put("MIDI inputs: ");
  e.text.PutNumber(listed);
  e.text.Put(" listed, ");
  e.text.PutNumber(counted);
  e.text.Put(" counted as devices");
  if (named != nullptr) {
    e.text.Put(" named by --device ");
    e.text.Put(named);
  }
  e.text.Put(counted == 1 ? ": the module is the only one" : "; an update needs exactly 1");
  e.Number("listed", listed);
  e.Number("counted", counted);
  if (named != nullptr) e.String("device", named);
}

void TraceMidiSystem(const char* name) {
  if (!On()) return;
  Event e("midi_system");
  e.text.Put("MIDI system: ");
  e.text.Put(name != nullptr ? name : "none can be reached, so no device can be seen");
  e.Bool("reachable", name != nullptr);
  if (name != nullptr) e.String("name", name);
}

void TraceOutputChoice(std::uint32_t index, const char* why) {
  if (!On()) return;
  Event e("output_choice");
  e.text.Put("MIDI output search starts at ");
  e.text.PutNumber(index);
  e.text.Put(": ");
  e.text.Put(why);
  e.Number("index", index);
  e.String("why", why);
}

void TracePortOpened(const char* direction, std::uint32_t index, const char* name) {
  if (!On()) return;
  Event e("port_opened");
  e.text.Put("MIDI ");
  e.text.Put(direction);
  e.text.Put(" ");
  e.text.PutNumber(index);
  e.text.Put(" opened: ");
  e.text.Put(name);
  e.String("direction", direction);
  e.Number("index", index);
  e.String("name", name);
}

void TracePortPassedOver(const char* direction, std::uint32_t index, const char* name, const char* why) {
  if (!On()) return;
  Event e("port_passed_over");
  e.text.Put("MIDI ");
  e.text.Put(direction);
  e.text.Put(" ");
  e.text.PutNumber(index);
  e.text.Put(" passed over: ");
  e.text.Put(name);
  e.text.Put(": ");
  e.text.Put(why);
  e.String("direction", direction);
  e.Number("index", index);
  e.String("name", name);
  e.String("why", why);
}

void TraceRequest() {
  ++g_requests;
  if (!On()) return;
  g_lastChunkNs = NowNs();
  Event e("request");
  e.text.Put("update request ");
  e.text.PutNumber(g_requests);
  e.text.Put(" sent");
  e.Number("request", g_requests);
}

void TraceRequestAnswer(std::uint8_t status, const char* meaning) {
  if (!On()) return;
  Event e("request_answer");
  e.text.Put("answer to update request ");
  e.text.PutNumber(g_requests);
  e.text.Put(": ");
  PutStatus(e.text, status, meaning);
  const std::int64_t after = NowNs() - g_lastChunkNs;
  e.text.Put(", ");
  e.text.PutNumber(static_cast<std::uint64_t>(after / 1000000));
  e.text.Put(" ms after it");
  e.Number("request", g_requests);
  e.Number("status", status);
  e.String("meaning", meaning);
  e.Number("ms_after_request", static_cast<std::uint64_t>(after / 1000000));
}

void TraceRequestUnanswered() {
  if (!On()) return;
  Event e("wait_ran_out");
  e.text.Put("no answer to update request ");
  e.text.PutNumber(g_requests);
  e.text.Put(" in its wait");
  e.Number("request", g_requests);
}

void TraceTransmission(std::uint16_t offset, std::uint16_t size) {
  g_anySent.store(true, std::memory_order_relaxed);
  if (g_transmissions == 0 || offset != g_offset) {
    ++g_record;
    g_attempt = 0;
  }
  ++g_attempt;
  ++g_transmissions;
  g_offset = offset;
  g_lastChunkNs = -1;
  if (!On()) return;
  Event e("transmission");
  e.text.Put("record ");
  e.text.PutNumber(g_record);
  e.text.Put(" of ");
  e.text.PutNumber(g_records.load(std::memory_order_relaxed));
  e.text.Put(", offset ");
  e.text.PutNumber(offset);
  e.text.Put(", ");
  e.text.PutNumber(size);
  e.text.Put(" bytes: attempt ");
  e.text.PutNumber(g_attempt);
  e.Number("record", g_record);
  e.Number("offset", offset);
  e.Number("size", size);
  e.Number("attempt", g_attempt);
}

void TraceLastChunkSent() { g_lastChunkNs = On() ? NowNs() : -1; }

void TraceReply(std::uint8_t status, const char* meaning, ReplyKind kind) {
  if (!On()) return;
  static constexpr const char* kKinds[] = {"answer", "maybe_late", "owed", "unasked"};
  static constexpr const char* kSays[] = {
      "",
      ", while earlier tries still owed answers: it may be a late one",
      ", owed to an earlier try: late",
      ", asked by no wait: doubled or unasked",
  };
  const auto which = static_cast<unsigned>(kind);
  Event e("reply");
  e.text.Put("reply ");
  PutStatus(e.text, status, meaning);
  if (g_record == 0) {
    e.text.Put(" to the update requests");
  } else {
    e.text.Put(" to record ");
    e.text.PutNumber(g_record);
    e.text.Put(" attempt ");
    e.text.PutNumber(g_attempt);
  }
  if (g_lastChunkNs >= 0) {
    const std::int64_t after = NowNs() - g_lastChunkNs;
    e.text.Put(", ");
    e.text.PutNumber(static_cast<std::uint64_t>(after / 1000000));
    e.text.Put(g_record == 0 ? " ms after the last request" : " ms after the last chunk");
    e.Number(g_record == 0 ? "ms_after_request" : "ms_after_last_chunk",
             static_cast<std::uint64_t>(after / 1000000));
  }
  e.text.Put(kSays[which]);
  e.Number("record", g_record);
  e.Number("attempt", g_attempt);
  e.Number("status", status);
  e.String("meaning", meaning);
  e.String("kind", kKinds[which]);
}

void TraceWaitRanOut(std::uint32_t polls) {
  if (!On()) return;
  Event e("wait_ran_out");
  e.text.Put("no reply to record ");
  e.text.PutNumber(g_record);
  e.text.Put(" attempt ");
  e.text.PutNumber(g_attempt);
  e.text.Put(" in ");
  e.text.PutNumber(polls);
  e.text.Put(" polls: its answer is owed");
  e.Number("record", g_record);
  e.Number("attempt", g_attempt);
  e.Number("polls", polls);
}

void TraceOwedWaitRanOut(std::uint32_t owed, std::uint32_t polls) {
  if (!On()) return;
  Event e("owed_wait_ran_out");
  e.text.Put("no reply for ");
  e.text.PutNumber(polls);
  e.text.Put(" polls: ");
  e.text.PutNumber(owed);
  e.text.Put(owed == 1 ? " owed answer taken as lost" : " owed answers taken as lost");
  e.Number("owed", owed);
  e.Number("polls", polls);
}

void TraceRecordAccepted() {
  g_accepted.fetch_add(1, std::memory_order_relaxed);
  if (!On()) return;
  Event e("accepted");
  e.text.Put("record ");
  e.text.PutNumber(g_record);
  e.text.Put(" accepted: ");
  e.text.PutNumber(g_accepted.load(std::memory_order_relaxed));
  e.text.Put(" of ");
  e.text.PutNumber(g_records.load(std::memory_order_relaxed));
  e.Number("record", g_record);
  e.Number("accepted", g_accepted.load(std::memory_order_relaxed));
}

void TraceVerdict(const char* message, bool finished) {
  g_verdict.store(message);
  g_finished.store(finished);
}

void TraceEnd(int exitStatus) { WriteEnding(exitStatus, 0); }

void TraceEndBySignal(int signalNumber) { WriteEnding(128 + signalNumber, signalNumber); }
