// The log of every kind of ending, kit-stage endings included, read line by
// line and field by field against the schema table of docs/log.md: the table
// is read from the document, so the document and the program cannot drift.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "device/substitute_device.h"
#include "fake/fake_midi.h"
#include "harness/temp_folder.h"
#include "kit/kit_builder.h"
#include "support/in_process.h"
#include "support/json_lines.h"
#include "support/log_schema.h"
#include "support/update_outcome.h"

namespace {

using namespace inproc;
using testsupport::JsonObject;

using testsupport::LogSchema;

LogSchema ReadSchema() {
  std::string faults;
  LogSchema schema = testsupport::ReadLogSchema(faults);
  EXPECT_EQ(faults, "");
  return schema;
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
  const LogSchema schema = ReadSchema();
  ASSERT_GE(schema.size(), 10u) << "the table of docs/log.md was not found";
  std::set<std::string> seen;
  for (const Ending& e : Endings()) {
    SCOPED_TRACE(e.what);
    testsupport::TempFolder logs;
    const std::string log = (logs.path() / "run.jsonl").string();
    const testsupport::RunResult run = e.run(log);
    const testsupport::JsonLines lines = testsupport::ParseJsonLines(testsupport::ReadText(log));
    ASSERT_EQ(lines.fault, "");
    ASSERT_GE(lines.objects.size(), 3u);
    EXPECT_EQ(testsupport::LogSchemaFaults(schema, lines.objects), "");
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
  const LogSchema schema = ReadSchema();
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
