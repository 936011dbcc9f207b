#include "rig_scenario.h"

#include <sstream>

#include "device/device_options.h"

namespace rig {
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
      if (kind == "module")
        port.kind = PortKind::Module;
      else if (kind == "plain")
        port.kind = PortKind::Plain;
      else if (kind == "refuse")
        port.kind = PortKind::Refuse;
      else
        fault("a port is module, plain or refuse: " + line);
      if (port.name.empty()) fault("a port needs a name: " + line);
      std::vector<Port>& list = word == "in" ? s.inputs : s.outputs;
      list.push_back(port);
      lastList = &list;
    } else if (word == "interface") {
      if (lastList == nullptr)
        fault("interface before any port");
      else
        lastList->back().interfacePath = rest;
    } else if (word == "finish-late") {
      if (!device::ReadNumber(rest, s.finishLateMs)) fault("not a number: " + line);
    } else if (word == "send-fails-from") {
      if (!device::ReadNumber(rest, s.sendFailsFrom)) fault("not a number: " + line);
    } else if (word == "busy-at" || word == "busy-every" || word == "busy-from" || word == "hold-from") {
      unsigned& field = word == "busy-at"      ? s.busyAt
                        : word == "busy-every" ? s.busyEvery
                        : word == "busy-from"  ? s.busyFrom
                                               : s.holdFrom;
      if (!device::ReadNumber(rest, field) || field == 0) fault("a number from 1: " + line);
    } else if (word == "block") {
      if (rest == "out-reset")
        s.blockOutReset = true;
      else if (rest == "in-reset")
        s.blockInReset = true;
      else if (rest == "in-close")
        s.blockInClose = true;
      else
        fault("block out-reset, in-reset or in-close: " + line);
    } else if (word == "realtime-in-replies") {
      s.realtimeInReplies = true;
    } else if (word == "split-replies") {
      s.splitReplies = true;
    } else if (word == "empty-handbacks") {
      s.emptyHandbacks = true;
    } else if (word == "refuse") {
      if (rest == "in-prepare")
        s.refuseInPrepare = true;
      else if (rest == "in-add")
        s.refuseInAdd = true;
      else
        fault("refuse in-prepare or in-add: " + line);
    } else if (word == "refuse-adds-from") {
      std::istringstream numbers(rest);
      if (!(numbers >> s.refuseAddsFrom >> s.refuseAddsCount) || s.refuseAddsFrom == 0) {
        fault("refuse-adds-from N COUNT: " + line);
      }
    } else if (word == "gone-at") {
      std::istringstream parts(rest);
      std::string way;
      if (!(parts >> s.goneAt >> way) || s.goneAt == 0 || (way != "in" && way != "out")) {
        fault("gone-at N in|out: " + line);
      }
      s.goneIsInput = way == "in";
    } else if (word == "device") {
      std::string why;
      const device::OptionRead read = device::ApplyDeviceOption(rest, s.device, why);
      if (read == device::OptionRead::Unknown) fault("unknown device option " + rest);
      if (read == device::OptionRead::Bad) fault(why);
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
