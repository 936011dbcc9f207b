/*
 * Turns textual device options into settings of a Config. An option is cut at its first equals
 * sign, its key picks a field or a special format, and the value is parsed by small helpers that
 * build on one strict number reader. A caller tells three outcomes apart: applied, not one of
 * these options, or bad with a reason. The table and the key comparisons list the same names, so a
 * new option has to be added to both.
 */
#include "device/device_options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <vector>

namespace device {
namespace {

// value is written only on success: 0xFF gives 255, while 0x100 is refused rather than cut to 0.
bool Byte(const std::string& text, std::uint8_t& value) {
  unsigned number = 0;
  if (!ReadNumber(text, number) || number > 0xFF) return false;
  value = static_cast<std::uint8_t>(number);
  return true;
}

// Empty parts are kept: "3,,5" gives three parts and an empty text gives one, so a stray separator
// is refused when ReadNumber meets the empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Replaces what the set held, so a repeated list option keeps only its last list. Duplicates
// merge; on a bad part the set is left with the numbers before it.
bool Numbers(const std::string& text, std::set<unsigned>& numbers) {
  numbers.clear();
  for (const std::string& part : Split(text, ',')) {
    unsigned n = 0;
    if (!ReadNumber(part, n)) return false;
    numbers.insert(n);
  }
  return true;
}

}  // namespace

const std::vector<OptionEntry>& DeviceOptionTable() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<OptionEntry> entries = [] {
    std::vector<OptionEntry> all = {{"--one-byte-first-request", nullptr},
                                    {"--reply-before-request", nullptr}};
    for (const char* name : {"--ignore-requests",
                             "--reply-delay",
                             "--request-delay",
                             "--late-delay",
                             "--double-delay",
                             "--silent-from",
                             "--finish-at",
                             "--lose-output-at",
                             "--foreign-every",
                             "--drop",
                             "--late",
                             "--double",
                             "--one-byte",
                             "--unasked-before",
                             "--model-code",
                             "--other-model",
                             "--handshake",
                             "--status",
                             "--record-status",
                             "--delay-for",
                             "--copy",
                             "--unasked-at"}) {
      all.push_back({name, "a value"});
    }
    return all;
  }();
  return entries;
}

bool ReadNumber(const std::string& text, unsigned& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoul sets errno on overflow but never clears it, so an older error would otherwise refuse a
  // good number.
  errno = 0;
  const unsigned long parsed = std::strtoul(text.c_str(), &end, 0);
  // The end test refuses trailing text such as 12ms. Where unsigned long has 64 bits, 0x100000000
  // parses without error, and the range test keeps it from becoming 0.
  if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFul) return false;
  value = static_cast<unsigned>(parsed);
  return true;
}

OptionRead ApplyDeviceOption(const std::string& option, Config& c, std::string& why) {
  const std::size_t equals = option.find('=');
  const std::string key = option.substr(0, equals);
  // Kept apart from value, because --drop and --drop= both leave value empty but fail with
  // different messages.
  const bool hasValue = equals != std::string::npos;
  const std::string value = hasValue ? option.substr(equals + 1) : std::string();
  const auto bad = [&](const std::string& problem) {
    why = problem;
    return OptionRead::Bad;
  };
  const auto flag = [&](bool& field) {
    if (hasValue) return bad(key + " takes no value");
    field = true;
    return OptionRead::Applied;
  };
  if (key == "--one-byte-first-request") return flag(c.oneByteOnFirstRequest);
  if (key == "--reply-before-request") return flag(c.replyBeforeRequest);

  // The four lookups from here on leave at most one pointer set, as no key stands in two of them;
  // that pointer then picks both the parser and the field.
  unsigned* number = key == "--ignore-requests"  ? &c.ignoreRequests
                     : key == "--reply-delay"    ? &c.replyDelayMs
                     : key == "--request-delay"  ? &c.requestDelayMs
                     : key == "--late-delay"     ? &c.lateDelayMs
                     : key == "--double-delay"   ? &c.doubleDelayMs
                     : key == "--silent-from"    ? &c.silentFromRecord
                     : key == "--finish-at"      ? &c.finishAtRecord
                     : key == "--lose-output-at" ? &c.loseOutputAtChunk
                     : key == "--foreign-every"  ? &c.foreignEveryMs
                                                 : nullptr;
  std::set<unsigned>* set = key == "--drop"             ? &c.dropReplyTo
                            : key == "--late"           ? &c.lateReplyTo
                            : key == "--double"         ? &c.doubleReplyTo
                            : key == "--one-byte"       ? &c.oneByteReplyTo
                            : key == "--unasked-before" ? &c.unaskedAcceptanceBefore
                                                        : nullptr;
  std::uint8_t* byte = key == "--model-code"    ? &c.modelCode
                       : key == "--other-model" ? &c.otherModelCode
                                                : nullptr;
  std::map<unsigned, unsigned>* delays = key == "--delay-for"    ? &c.delayFor
                                         : key == "--copy"       ? &c.copyAfter
                                         : key == "--unasked-at" ? &c.unaskedAt
                                                                 : nullptr;
  const bool valued = number != nullptr || set != nullptr || byte != nullptr || delays != nullptr ||
                      key == "--handshake" || key == "--status" || key == "--record-status";
  // Comes before the check for a missing value, so a foreign option without one is Unknown, with
  // why untouched, and the caller can still try it.
  if (!valued) return OptionRead::Unknown;
  if (!hasValue) return bad(key + " needs a value");

  if (number != nullptr)
    return ReadNumber(value, *number) ? OptionRead::Applied : bad("not a number in " + option);
  if (set != nullptr)
    return Numbers(value, *set) ? OptionRead::Applied : bad("not a list of numbers in " + option);
  if (byte != nullptr) return Byte(value, *byte) ? OptionRead::Applied : bad("not a byte in " + option);
  if (delays != nullptr) {
    // Pairs are merged into the map: 2:50,3:10 sets entries 2 and 3, a repeated number takes the
    // later value, and pairs ahead of a malformed one stay applied.
    for (const std::string& pair : Split(value, ',')) {
      const std::vector<std::string> parts = Split(pair, ':');
      unsigned transmission = 0;
      unsigned ms = 0;
      if (parts.size() != 2 || !ReadNumber(parts[0], transmission) || !ReadNumber(parts[1], ms)) {
        return bad(key + " takes TRANSMISSION:MS, got " + pair);
      }
      (*delays)[transmission] = ms;
    }
    return OptionRead::Applied;
  }
  if (key == "--handshake") {
    if (value == "model")
      c.handshake = HandshakeAnswer::ModelCode;
    else if (value == "reset")
      c.handshake = HandshakeAnswer::Resetting;
    else if (value == "other")
      c.handshake = HandshakeAnswer::OtherModel;
    else if (value == "silent")
      c.handshake = HandshakeAnswer::Silent;
    else
      return bad("--handshake is model, reset, other or silent");
    return OptionRead::Applied;
  }
  if (key == "--status") {
    for (const std::string& pair : Split(value, ',')) {
      const std::vector<std::string> parts = Split(pair, ':');
      unsigned transmission = 0;
      std::uint8_t status = 0;
      // The size is tested first, so that parts[1] is read only when it exists.
      if (parts.size() != 2 || !ReadNumber(parts[0], transmission) || !Byte(parts[1], status)) {
        return bad("--status takes TRANSMISSION:STATUS, got " + pair);
      }
      c.statusForTransmission[transmission] = status;
    }
    return OptionRead::Applied;
  }
  // Only --record-status is left here. A value of 5:0x10:2 stores status 16 and times 2 under
  // record 5, replacing an earlier entry for it.
  for (const std::string& triple : Split(value, ',')) {
    const std::vector<std::string> parts = Split(triple, ':');
    unsigned record = 0;
    unsigned times = 0;
    std::uint8_t status = 0;
    if (parts.size() != 3 || !ReadNumber(parts[0], record) || !Byte(parts[1], status) ||
        !ReadNumber(parts[2], times)) {
      return bad("--record-status takes RECORD:STATUS:TIMES, got " + triple);
    }
    c.statusForRecord[record] = {status, times};
  }
  return OptionRead::Applied;
}

}  // namespace device
