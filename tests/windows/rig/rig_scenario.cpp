#include "rig_scenario.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace rig {
namespace {

bool Number(const std::string& text, unsigned& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long parsed = std::strtoul(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFul) return false;
  value = static_cast<unsigned>(parsed);
  return true;
}

bool Byte(const std::string& text, std::uint8_t& value) {
  unsigned number = 0;
  if (!Number(text, number) || number > 0xFF) return false;
  value = static_cast<std::uint8_t>(number);
  return true;
}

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

bool Numbers(const std::string& text, std::set<unsigned>& numbers) {
  numbers.clear();
  for (const std::string& part : Split(text, ',')) {
    unsigned n = 0;
    if (!Number(part, n)) return false;
    numbers.insert(n);
  }
  return true;
}

}  // namespace

std::string ApplyDeviceOption(const std::string& option, device::Config& c) {
  const std::size_t equals = option.find('=');
  const std::string key = option.substr(0, equals);
  const std::string value = equals == std::string::npos ? std::string() : option.substr(equals + 1);
  const std::string bad = "cannot read " + option;
  if (key == "--handshake") {
    if (value == "model") c.handshake = device::HandshakeAnswer::ModelCode;
    else if (value == "reset") c.handshake = device::HandshakeAnswer::Resetting;
    else if (value == "other") c.handshake = device::HandshakeAnswer::OtherModel;
    else if (value == "silent") c.handshake = device::HandshakeAnswer::Silent;
    else return bad;
    return "";
  }
  if (key == "--one-byte-first-request") return (c.oneByteOnFirstRequest = true), "";
  if (key == "--reply-before-request") return (c.replyBeforeRequest = true), "";
  if (key == "--model-code") return Byte(value, c.modelCode) ? "" : bad;
  if (key == "--other-model") return Byte(value, c.otherModelCode) ? "" : bad;

  unsigned* number = key == "--ignore-requests"  ? &c.ignoreRequests
                     : key == "--reply-delay"    ? &c.replyDelayMs
                     : key == "--request-delay"  ? &c.requestDelayMs
                     : key == "--late-delay"     ? &c.lateDelayMs
                     : key == "--double-delay"   ? &c.doubleDelayMs
                     : key == "--silent-from"    ? &c.silentFromRecord
                     : key == "--finish-at"      ? &c.finishAtRecord
                     : key == "--lose-output-at" ? &c.loseOutputAtChunk
                                                 : nullptr;
  if (number != nullptr) return Number(value, *number) ? "" : bad;

  std::set<unsigned>* set = key == "--drop"       ? &c.dropReplyTo
                            : key == "--late"     ? &c.lateReplyTo
                            : key == "--double"   ? &c.doubleReplyTo
                            : key == "--one-byte" ? &c.oneByteReplyTo
                            : key == "--unasked-before" ? &c.unaskedAcceptanceBefore
                                                  : nullptr;
  if (set != nullptr) return Numbers(value, *set) ? "" : bad;

  if (key == "--status") {
    for (const std::string& pair : Split(value, ',')) {
      const std::vector<std::string> parts = Split(pair, ':');
      unsigned transmission = 0;
      std::uint8_t status = 0;
      if (parts.size() != 2 || !Number(parts[0], transmission) || !Byte(parts[1], status)) return bad;
      c.statusForTransmission[transmission] = status;
    }
    return "";
  }
  if (key == "--record-status") {
    for (const std::string& triple : Split(value, ',')) {
      const std::vector<std::string> parts = Split(triple, ':');
      unsigned record = 0;
      unsigned times = 0;
      std::uint8_t status = 0;
      if (parts.size() != 3 || !Number(parts[0], record) || !Byte(parts[1], status) || !Number(parts[2], times)) {
        return bad;
      }
      c.statusForRecord[record] = {status, times};
    }
    return "";
  }
  return "unknown device option " + option;
}

Scenario ParseScenario(const std::string& text, std::string& problem) {
  Scenario s;
  problem.clear();
  std::istringstream lines(text);
  std::string line;
  std::vector<Port>* lastList = nullptr;  // the port an interface line belongs to
  for (int number = 1; std::getline(lines, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const std::size_t space = line.find(' ');
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    const auto fault = [&](const std::string& what) {
      if (problem.empty()) problem = "line " + std::to_string(number) + ": " + what;
    };
    if (word == "in" || word == "out") {
      const std::size_t gap = rest.find(' ');
      const std::string kind = rest.substr(0, gap);
      Port port;
      port.name = gap == std::string::npos ? std::string() : rest.substr(gap + 1);
      if (kind == "module") port.kind = PortKind::Module;
      else if (kind == "plain") port.kind = PortKind::Plain;
      else if (kind == "refuse") port.kind = PortKind::Refuse;
      else fault("a port is module, plain or refuse: " + line);
      if (port.name.empty()) fault("a port needs a name: " + line);
      std::vector<Port>& list = word == "in" ? s.inputs : s.outputs;
      list.push_back(port);
      lastList = &list;
    } else if (word == "interface") {
      if (lastList == nullptr) fault("interface before any port");
      else lastList->back().interfacePath = rest;
    } else if (word == "finish-late") {
      if (!Number(rest, s.finishLateMs)) fault("not a number: " + line);
    } else if (word == "send-fails-from") {
      if (!Number(rest, s.sendFailsFrom)) fault("not a number: " + line);
    } else if (word == "device") {
      const std::string wrong = ApplyDeviceOption(rest, s.device);
      if (!wrong.empty()) fault(wrong);
    } else if (word == "image") {
      s.imagePath = rest;
    } else if (word == "log") {
      s.logPath = rest;
    } else {
      fault("unknown item: " + line);
    }
  }
  if (s.inputs.empty() && s.outputs.empty()) {
    s.inputs.push_back({"Korvanel III", PortKind::Module, ""});
    s.outputs.push_back({"Korvanel III", PortKind::Module, ""});
  }
  return s;
}

}  // namespace rig
