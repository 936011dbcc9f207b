#include "support/log_schema.h"

#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

std::string Unquoted(std::string cell) {
  const auto first = cell.find_first_not_of(' ');
  const auto last = cell.find_last_not_of(' ');
  cell = first == std::string::npos ? "" : cell.substr(first, last - first + 1);
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') cell = cell.substr(1, cell.size() - 2);
  return cell;
}

}  // namespace

LogSchema ReadLogSchema(std::string& faults) {
  std::ifstream doc(KORVANEL_LOG_DOC);
  LogSchema schema;
  bool inTable = false;
  for (std::string line; std::getline(doc, line);) {
    if (line.rfind("| event | field | type | when |", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable || line.rfind("|---", 0) == 0) continue;
    if (line.empty() || line[0] != '|') break;
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(Unquoted(cell));
    if (cells.size() < 4 || (cells[3] != "always" && cells[3] != "sometimes")) {
      faults += "a malformed schema row: " + line + "\n";
      continue;
    }
    if (schema[cells[0]].count(cells[1]) != 0) faults += "a field listed twice: " + line + "\n";
    schema[cells[0]][cells[1]] = {cells[2], cells[3] == "always"};
  }
  if (schema.count("*") == 0) faults += std::string("no schema table in ") + KORVANEL_LOG_DOC + "\n";
  return schema;
}

namespace {

// Whether text matches shape, where '9' stands for a decimal digit, 'h' for
// a lower-case hex digit, 'H' for an upper-case one, and any other character
// for itself. (Plain matching: GCC 12's <regex> does not build cleanly with
// the sanitizers' warnings as errors.)
bool Shaped(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool digit = c >= '0' && c <= '9';
    switch (shape[i]) {
      case '9':
        if (!digit) return false;
        break;
      case 'h':
        if (!digit && !(c >= 'a' && c <= 'f')) return false;
        break;
      case 'H':
        if (!digit && !(c >= 'A' && c <= 'F')) return false;
        break;
      default:
        if (c != shape[i]) return false;
    }
  }
  return true;
}

// A whole number without leading zeros.
bool Natural(const std::string& text) {
  if (text.empty() || (text[0] == '0' && text.size() > 1)) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool OfLogType(const std::string& type, const std::string& value) {
  if (type.rfind("one of ", 0) == 0) {
    std::stringstream words(type.substr(7));
    for (std::string word; std::getline(words, word, ',');) {
      if (Unquoted(word) == value) return true;
    }
    return false;
  }
  if (type == "integer") return Natural(value[0] == '-' ? value.substr(1) : value);
  if (type == "seconds") {
    const std::size_t point = value.find('.');
    return point != std::string::npos && Natural(value.substr(0, point)) &&
           Shaped(value.substr(point + 1), "999");
  }
  if (type == "boolean") return value == "true" || value == "false";
  if (type == "text") return true;
  if (type == "status") return Shaped(value, "0xHH");
  if (type == "utc") return Shaped(value, "9999-99-99T99:99:99.999Z");
  if (type == "sha256") return Shaped(value, std::string(64, 'h'));
  return false;
}

std::string LogSchemaFaults(const LogSchema& schema, const std::vector<JsonObject>& lines) {
  std::string faults;
  const auto common = schema.find("*");
  if (common == schema.end()) return "no schema\n";
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const JsonObject& line = lines[n];
    const std::string where = "line " + std::to_string(n + 1) + ": ";
    const auto event = line.find("event");
    if (event == line.end()) {
      faults += where + "no event\n";
      continue;
    }
    const auto rules = schema.find(event->second);
    if (rules == schema.end()) {
      faults += where + "an event the table does not list: " + event->second + "\n";
      continue;
    }
    for (const auto& [field, value] : line) {
      const auto shared = common->second.find(field);
      const auto own = rules->second.find(field);
      const LogFieldRule* rule = shared != common->second.end() ? &shared->second
                                 : own != rules->second.end()   ? &own->second
                                                                : nullptr;
      if (rule == nullptr) {
        faults += where + event->second + ": a field the table does not list: " + field + "\n";
      } else if (!OfLogType(rule->type, value)) {
        faults += where + event->second + "." + field + " = '" + value + "', not " + rule->type + "\n";
      }
    }
    for (const auto* group : {&common->second, &rules->second}) {
      for (const auto& [field, rule] : *group) {
        if (rule.always && line.count(field) == 0)
          faults += where + event->second + " without " + field + "\n";
      }
    }
  }
  return faults;
}

}  // namespace testsupport
