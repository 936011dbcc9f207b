// The log of every kind of ending, kit-stage endings included, read line by
// line and field by field against the schema table of docs/log.md: the table
// is read from the document, so the document and the program cannot drift.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device/substitute_device.h"
#include "fake/fake_midi.h"
#include "kit/kit_builder.h"
#include "support/in_process.h"
#include "support/json_lines.h"
#include "support/temp_folder.h"
#include "support/update_outcome.h"

namespace {

using namespace inproc;
using testsupport::JsonObject;

struct FieldRule {
  std::string type;
  bool always = false;
};
// By event, then field; "*" holds the fields of every event.
using Schema = std::map<std::string, std::map<std::string, FieldRule>>;

std::string Unquoted(std::string cell) {
  const auto first = cell.find_first_not_of(' ');
  const auto last = cell.find_last_not_of(' ');
  cell = first == std::string::npos ? "" : cell.substr(first, last - first + 1);
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') cell = cell.substr(1, cell.size() - 2);
  return cell;
}

Schema ReadSchema() {
  std::ifstream doc(KORVANEL_LOG_DOC);
  Schema schema;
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
    if (cells.size() < 4) {
      ADD_FAILURE() << "a schema row of fewer than 4 cells: " << line;
      continue;
    }
    EXPECT_TRUE(cells[3] == "always" || cells[3] == "sometimes") << line;
    EXPECT_EQ(schema[cells[0]].count(cells[1]), 0u) << "a field listed twice: " << line;
    schema[cells[0]][cells[1]] = {cells[2], cells[3] == "always"};
  }
  return schema;
}

// Whether the value, as the reader keeps it (a string unescaped, any other
// value as its JSON text), is of the type the table names.
bool OfType(const std::string& type, const std::string& value) {
  static const std::map<std::string, std::regex> kPatterns = {
      {"integer", std::regex("-?(0|[1-9][0-9]*)")},
      {"seconds", std::regex("(0|[1-9][0-9]*)\\.[0-9]{3}")},
      {"boolean", std::regex("true|false")},
      {"text", std::regex("[^]*")},
      {"status", std::regex("0x[0-9A-F]{2}")},
      {"utc", std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z")},
      {"sha256", std::regex("[0-9a-f]{64}")},
  };
  if (type.rfind("one of ", 0) == 0) {
    std::stringstream words(type.substr(7));
    for (std::string word; std::getline(words, word, ',');) {
      if (Unquoted(word) == value) return true;
    }
    return false;
  }
  const auto pattern = kPatterns.find(type);
  return pattern != kPatterns.end() && std::regex_match(value, pattern->second);
}

// Every line a known event, every field of it listed with its type, every
// field listed as always there.
void CheckAgainstSchema(const Schema& schema, const std::vector<JsonObject>& lines) {
  for (std::size_t n = 0; n < lines.size(); ++n) {
    const JsonObject& line = lines[n];
    SCOPED_TRACE("line " + std::to_string(n + 1));
    ASSERT_NE(line.find("event"), line.end());
    const std::string event = line.at("event");
    const auto rules = schema.find(event);
    ASSERT_NE(rules, schema.end()) << "an event the table does not list: " << event;
    for (const auto& [field, value] : line) {
      const auto common = schema.at("*").find(field);
      const auto own = rules->second.find(field);
      const FieldRule* rule = common != schema.at("*").end() ? &common->second
                              : own != rules->second.end()   ? &own->second
                                                             : nullptr;
      if (rule == nullptr) {
        ADD_FAILURE() << event << ": a field the table does not list: " << field;
        continue;
      }
      EXPECT_TRUE(OfType(rule->type, value))
          << event << "." << field << " = '" << value << "', not " << rule->type;
    }
    for (const auto& group : {schema.at("*"), rules->second}) {
      for (const auto& [field, rule] : group) {
        if (rule.always) {
          EXPECT_NE(line.find(field), line.end()) << event << " without " << field;
        }
      }
    }
  }
}

const Bytes kThreeRecords = kit::MakeImage(std::vector<std::size_t>{30, 40, 30}, 7);

std::string KitText(const Bytes& image) { return kit::ToKitText(image); }

struct Ending {
  const char* what;
  // A run of the updater with the log at the path given; its outcome.
  std::function<testsupport::RunResult(const std::string& log)> run;
  const char* condition;
  bool kitStage;  // the end line says why in a reason of its own
};

testsupport::RunResult InFolder(const std::map<std::string, std::string>& files,
                                std::vector<std::string> arguments, const std::string& log) {
  testsupport::TempFolder folder;
  for (const auto& [name, text] : files) folder.Write(name, text);
  fake::Reset(OneOfEach());
  arguments.insert(arguments.begin(), {"--log", log});
  return RunUpdaterMain(folder.path(), arguments);
}

std::function<testsupport::RunResult(const std::string&)> Transfer(
    std::function<void(device::Config&)> change, fake::Script script = OneOfEach()) {
  return [change, script](const std::string& log) -> testsupport::RunResult {
    device::Config config = DeviceConfig();
    change(config);
    return Update(kThreeRecords, config, script, {}, {"--log", log});
  };
}

std::vector<Ending> Endings() {
  Bytes damaged = kThreeRecords;
  damaged[5] ^= 1;
  fake::Script two = OneOfEach();
  two.inputs.push_back(two.inputs[0]);
  two.inputs[1].name = "Other Module";
  return {
      {"all accepted", Transfer([](device::Config&) {}), "whole", false},
      {"device finished", Transfer([](device::Config& c) { c.finishAtRecord = 3; }), "whole", false},
      {"late replies", Transfer([](device::Config& c) {
         c.lateReplyTo = {2};
         c.lateDelayMs = 70;
       }),
       "whole", false},
      {"error limit", Transfer([](device::Config& c) {
         c.statusForRecord[2] = {0x20, 20};
       }),
       "incomplete", false},
      {"no answer", Transfer([](device::Config& c) { c.silentFromRecord = 2; }), "incomplete", false},
      {"output lost", Transfer([](device::Config& c) { c.loseOutputAtChunk = 3; }), "incomplete", false},
      {"handshake unanswered",
       Transfer([](device::Config& c) { c.handshake = device::HandshakeAnswer::Silent; }), "unchanged",
       false},
      {"other model", Transfer([](device::Config& c) { c.handshake = device::HandshakeAnswer::OtherModel; }),
       "unchanged", false},
      {"two devices", Transfer([](device::Config&) {}, two), "unchanged", false},
      {"no kit", [](const std::string& log) { return InFolder({}, {}, log); }, "unchanged", true},
      {"two kits",
       [](const std::string& log) {
         return InFolder(
             {{"KORVANEL_A.kit", KitText(kThreeRecords)}, {"KORVANEL_B.kit", KitText(kThreeRecords)}}, {},
             log);
       },
       "unchanged", true},
      {"named kit missing",
       [](const std::string& log) {
         return InFolder({{"KORVANEL.kit", KitText(kThreeRecords)}}, {"KORVANEL_V3.kit"}, log);
       },
       "unchanged", true},
      {"name refused",
       [](const std::string& log) {
         return InFolder({{"firmware.kit", KitText(kThreeRecords)}}, {}, log);
       },
       "unchanged", true},
      {"damaged record",
       [damaged](const std::string& log) {
         return InFolder({{"KORVANEL.kit", KitText(damaged)}}, {}, log);
       },
       "unchanged", true},
      {"empty kit",
       [](const std::string& log) {
         return InFolder({{"KORVANEL.kit", ""}}, {}, log);
       },
       "unchanged", true},
      {"a record after a stray word",
       [](const std::string& log) {
         return InFolder(
             {{"KORVANEL.kit", KitText(kit::MakeImage(std::vector<std::size_t>{30}, 1)) + "\nnot a value\n" +
                                   KitText(kit::MakeImage(std::vector<std::size_t>{30}, 2))}},
             {}, log);
       },
       "unchanged", true},
  };
}

TEST(LogSchema, EveryLineOfEveryEndingMatchesTheTable) {
  const Schema schema = ReadSchema();
  ASSERT_GE(schema.size(), 10u) << "the table of " << KORVANEL_LOG_DOC << " was not found";
  std::set<std::string> seen;
  for (const Ending& e : Endings()) {
    SCOPED_TRACE(e.what);
    testsupport::TempFolder logs;
    const std::string log = (logs.path() / "run.jsonl").string();
    const testsupport::RunResult run = e.run(log);
    const testsupport::JsonLines lines = testsupport::ParseJsonLines(testsupport::ReadText(log));
    ASSERT_EQ(lines.fault, "");
    ASSERT_GE(lines.objects.size(), 3u);
    CheckAgainstSchema(schema, lines.objects);
    for (const JsonObject& line : lines.objects) seen.insert(line.at("event"));

    const JsonObject& start = lines.objects.front();
    EXPECT_EQ(start.at("event"), "start");
    EXPECT_EQ(start.at("schema"), "2");
    EXPECT_EQ(start.at("version"), KORVANEL_VERSION);
    const JsonObject& end = lines.objects[lines.objects.size() - 2];
    ASSERT_EQ(end.at("event"), "end");
    EXPECT_EQ(end.at("exit_status"), std::to_string(run.exitStatus));
    EXPECT_NE(run.out.find(end.at("verdict")), std::string::npos)
        << "the words printed, exactly: '" << end.at("verdict") << "' in\n"
        << run.out;
    if (e.kitStage) {
      ASSERT_NE(end.find("reason"), end.end());
      EXPECT_FALSE(end.at("reason").empty());
    }
    EXPECT_EQ(lines.objects.back().at("event"), "module");
    EXPECT_EQ(lines.objects.back().at("condition"), e.condition);
  }
  // Endings of each kind went through the table's events.
  for (const char* event : {"start", "kit", "inputs", "port_opened", "request", "request_answer",
                            "transmission", "reply", "wait_ran_out", "accepted", "end", "module"}) {
    EXPECT_EQ(seen.count(event), 1u) << event;
  }
}

// The man page's LOG section lists each event's fields with their types as
// the table has them, and no event the table lacks.
TEST(LogSchema, TheManPageListsTheTablesFields) {
  const Schema schema = ReadSchema();
  ASSERT_GE(schema.size(), 10u);
  std::ifstream page(KORVANEL_UPDATE_MAN_PAGE);
  std::map<std::string, std::string> listed;  // event: its line of fields
  bool inLog = false;
  std::string event;
  for (std::string line; std::getline(page, line);) {
    if (line.rfind(".SH", 0) == 0) inLog = line == ".SH LOG";
    if (!inLog) continue;
    if (line.rfind(".B ", 0) == 0 && event == "?") {
      event = line.substr(3) == "every event" ? "*" : line.substr(3);
    } else if (!event.empty() && event != "?") {
      std::erase(line, '\\');
      listed[event] = line;
      event.clear();
    }
    if (line == ".TP") event = "?";
  }
  for (const auto& [name, fields] : schema) {
    SCOPED_TRACE(name);
    ASSERT_EQ(listed.count(name), 1u) << "the man page does not list the event";
    for (const auto& [field, rule] : fields) {
      const std::string entry = field + " (" + rule.type + (rule.always ? ")" : ", sometimes)");
      EXPECT_NE(listed[name].find(entry), std::string::npos) << entry << " not in: " << listed[name];
    }
  }
  EXPECT_EQ(listed.size(), schema.size());
}

// Which record, which check, which names: what support needs of a kit-stage
// ending, beyond the message the user saw.
TEST(LogSchema, KitStageReasonsNameTheRecordTheCheckAndTheNames) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::string reason;
  };
  Bytes damaged = kThreeRecords;
  damaged[5] ^= 1;  // inside record 1
  const Bytes image = kThreeRecords;
  // Record 1 is 30 bytes: its length field, 26 of payload, its checksum low byte first.
  const unsigned stored = image[28] | image[29] << 8;
  unsigned sum = 0;
  for (int i = 2; i < 28; ++i) sum += damaged[i];
  char checksums[64];
  std::snprintf(checksums, sizeof checksums, "checksum stored 0x%04X, computed 0x%04X", stored,
                (0x10000 - sum % 0x10000) & 0xFFFF);
  const std::vector<Case> cases = {
      {"two kits",
       {{"KORVANEL_A.kit", KitText(image)}, {"KORVANEL_B.kit", KitText(image)}},
       "kit files: KORVANEL_A.kit, KORVANEL_B.kit"},
      {"name refused",
       {{"firmware.kit", KitText(image)}},
       "the name 'firmware.kit' does not begin with KORVANEL"},
      {"damaged", {{"KORVANEL.kit", KitText(damaged)}}, std::string("record 1 at offset 0: ") + checksums},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempFolder logs;
    const std::string log = (logs.path() / "run.jsonl").string();
    InFolder(c.files, {}, log);
    const testsupport::JsonLines lines = testsupport::ParseJsonLines(testsupport::ReadText(log));
    ASSERT_GE(lines.objects.size(), 2u);
    const JsonObject& end = lines.objects[lines.objects.size() - 2];
    ASSERT_NE(end.find("reason"), end.end());
    // The search may list the two in either order.
    if (std::string(c.what) == "two kits") {
      EXPECT_TRUE(end.at("reason") == c.reason ||
                  end.at("reason") == "kit files: KORVANEL_B.kit, KORVANEL_A.kit")
          << end.at("reason");
    } else {
      EXPECT_EQ(end.at("reason"), c.reason);
    }
  }
}

}  // namespace
