// The trace and the log of whole in-process runs: standard output and the
// exit status are the same with and without them; the trace names every
// reply's status and closes every ending with what the module holds; the
// log is JSON Lines with the kit's digest and a line per transmission.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/substitute_device.h"
#include "fake/fake_midi.h"
#include "harness/temp_folder.h"
#include "kit/kit_builder.h"
#include "shared/sha256.h"
#include "support/in_process.h"
#include "support/json_lines.h"
#include "support/update_outcome.h"

namespace {

using namespace inproc;
using testsupport::JsonObject;

// The records start at offsets 0, 30 and 70, which the trace lines expected further down depend
// on.
const Bytes kThreeRecords = kit::MakeImage(std::vector<std::size_t>{30, 40, 30}, 7);  // 100 bytes

const char kWhole[] = "the module accepted 3 of 3 records: the module has the whole kit";
// Goes after "the module accepted N", so each incomplete ending supplies only its own count.
const char kIncompleteTail[] =
    " of 3 records: the module holds an incomplete firmware: leave it switched on and run the update again";
const char kUnchanged[] = "nothing was sent: the module was not changed";
// Printed on standard error after an incomplete ending, with or without a trace. Its size is used
// below to cut it off the end of the trace.
const std::string& kConditionLine = kModuleCondition;

// Gives the last line without its newline, whether or not the text ends in one. For "a\nbc\n" the
// end is 4, the search backwards from 3 finds the newline at 1, and two characters from 2 give
// "bc". Empty text gives an empty line.
std::string LastLine(const std::string& text) {
  const std::size_t end = text.empty() || text.back() != '\n' ? text.size() : text.size() - 1;
  const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1,
                     end - (start == std::string::npos ? 0 : start + 1));
}

// Keeps the order of the log, so where two runs were appended to one file, index 0 belongs to the
// first run and index 1 to the second.
std::vector<JsonObject> EventsNamed(const std::vector<JsonObject>& events, const std::string& name) {
  std::vector<JsonObject> named;
  for (const JsonObject& e : events) {
    if (e.at("event") == name) named.push_back(e);
  }
  return named;
}

// One row of the table: what goes into a run, then what must come out of it. An empty verdict is
// not compared, and a logCondition of "incomplete" also means that the condition line is expected
// on standard error.
struct Ending {
  const char* what;
  device::Config config;
  fake::Script script;
  Bytes image;
  int exitStatus;
  std::string verdict;    // the log's, the words printed
  std::string condition;  // the trace's closing line
  const char* logCondition;
};

std::vector<Ending> Endings() {
  std::vector<Ending> endings;
  // Every row starts from a healthy device, one port each way and the good kit; the change then
  // alters a single thing, so the ending can be put down to it. The parameter is auto because each
  // lambda has its own type.
  auto add = [&endings](const char* what, auto change, int status, std::string verdict, std::string condition,
                        const char* logCondition) {
    Ending e{what, DeviceConfig(), OneOfEach(), kThreeRecords, status, verdict, condition, logCondition};
    change(e);
    endings.push_back(e);
  };
  add(
      "all accepted", [](Ending&) {}, 0, "Target update successfully!", kWhole, "whole");
  // The device reports the end in place of accepting record 3, so only 2 acceptances are counted,
  // yet the ending is a success.
  add(
      "device finished", [](Ending& e) { e.config.finishAtRecord = 3; }, 0, "Target update successfully!",
      "the module accepted 2 of 3 records and reported the update finished: the module has the whole kit",
      "whole");
  // Twenty refusals of record 2 use up the limit on failures, which leaves record 1 as the only
  // one accepted.
  add(
      "error limit, a status of no message of its own",
      [](Ending& e) {
        e.config.statusForRecord[2] = {0x55, 20};
      },
      1, "Error in updating.", std::string("the module accepted 1") + kIncompleteTail, "incomplete");
  add(
      "no answer", [](Ending& e) { e.config.silentFromRecord = 3; }, 1, "Failed: Target is not responding.",
      std::string("the module accepted 2") + kIncompleteTail, "incomplete");
  // Chunks carry up to 23 bytes, so record 1 takes two (23 and 7) and chunk 3 is the first of
  // record 2: the output goes with one record accepted.
  add(
      "output lost", [](Ending& e) { e.config.loseOutputAtChunk = 3; }, 1,
      "Error: The MIDI Out of device is missing!", std::string("the module accepted 1") + kIncompleteTail,
      "incomplete");
  add(
      "other model", [](Ending& e) { e.config.handshake = device::HandshakeAnswer::OtherModel; }, 1,
      "Error: The device and the upgrade file is not matched!", kUnchanged, "unchanged");
  add(
      "no input device", [](Ending& e) { e.script.inputs.clear(); }, 1,
      "Error: Did not find the USB Audio device, please check!", kUnchanged, "unchanged");
  // One flipped bit is enough to have the kit refused. It also makes the image differ from
  // kThreeRecords, which is how the test below knows to expect no kit event.
  add(
      "damaged kit", [](Ending& e) { e.image[5] ^= 1; }, 1, "", kUnchanged, "unchanged");
  return endings;
}

// Runs each ending three times: plain, with trace and log, and with the log alone. The plain run
// is the measure for the other two, which write to the same log file, so every count taken from
// the log covers two runs.
TEST(TraceRunTest, EveryEndingKeepsItsOutputAndClosesWithTheModulesCondition) {
  for (const Ending& e : Endings()) {
    SCOPED_TRACE(e.what);
    const Outcome plain = Update(e.image, e.config, e.script);
    EXPECT_EQ(plain.exitStatus, e.exitStatus);
    // Asked or not, an incomplete firmware is told, and nothing else is.
    EXPECT_EQ(plain.err, std::string(e.logCondition) == "incomplete" ? kConditionLine : "");

    testsupport::TempFolder logs;
    const std::string log = (logs.path() / "run.jsonl").string();
    const Outcome traced = Update(e.image, e.config, e.script, {}, {"--verbose", "--log", log});
    EXPECT_EQ(traced.out, plain.out) << "standard output byte for byte";
    EXPECT_EQ(traced.exitStatus, plain.exitStatus);
    // The condition line is cut off by its length alone; the next check, that the part cut off
    // equals the plain run's standard error, proves the cut fell in the right place.
    const std::string traceOnly = std::string(e.logCondition) == "incomplete"
                                      ? traced.err.substr(0, traced.err.size() - kConditionLine.size())
                                      : traced.err;
    EXPECT_EQ(traced.err.substr(traceOnly.size()), plain.err) << "the condition line comes last";
    // The first 11 characters are the time stamp, which differs from run to run.
    EXPECT_EQ(LastLine(traceOnly).substr(11), e.condition) << traced.err;
    EXPECT_EQ(traced.err.rfind("[   0.", 0), 0u) << "each line begins with the time since the start";

    // The option is given here in its other form, joined by an equals sign, so both forms are
    // exercised.
    const Outcome logged = Update(e.image, e.config, e.script, {}, {"--log=" + log});
    EXPECT_EQ(logged.out, plain.out);
    EXPECT_EQ(logged.err, plain.err);

    // Two runs appended to one log.
    const testsupport::JsonLines lines = testsupport::ParseJsonLines(testsupport::ReadText(log));
    ASSERT_EQ(lines.fault, "");
    const auto starts = EventsNamed(lines.objects, "start");
    // An assertion that stops the test, since the elements are indexed next.
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].at("version"), "0.2");
    const auto ends = EventsNamed(lines.objects, "end");
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[1].at("exit_status"), std::to_string(e.exitStatus));
    if (!e.verdict.empty()) {
      EXPECT_EQ(ends[1].at("verdict"), e.verdict);
    }
    EXPECT_NE(ends[1].find("seconds"), ends[1].end());
    // The module's condition is written after the end event, as the very last line of a run.
    EXPECT_EQ(lines.objects.back().at("event"), "module");
    EXPECT_EQ(lines.objects.back().at("condition"), e.logCondition);

    const auto kits = EventsNamed(lines.objects, "kit");
    if (e.image == kThreeRecords) {
      ASSERT_EQ(kits.size(), 2u);
      // Two digests are logged: this one is of the decoded image, the other of the kit file's
      // text.
      const Sha256Digest digest = Sha256(kThreeRecords.data(), kThreeRecords.size());
      EXPECT_EQ(kits[1].at("image_sha256"), Sha256Hex(digest));
      const std::string text = kit::ToKitText(kThreeRecords);
      EXPECT_EQ(kits[1].at("file_sha256"),
                Sha256Hex(Sha256(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
          << "what sha256sum prints for the file";
      EXPECT_EQ(kits[1].at("file_bytes"), std::to_string(text.size()));
      const std::string path = kits[1].at("path");
      EXPECT_EQ(path.front(), '/') << path;
      // 13 is the length of "/KORVANEL.kit", slash included.
      EXPECT_EQ(path.substr(path.size() - 13), "/KORVANEL.kit") << path;
      EXPECT_EQ(kits[1].at("image_bytes"), "100");
      EXPECT_EQ(kits[1].at("records"), "3");
    } else {
      EXPECT_EQ(kits.size(), 0u) << "a damaged kit is named by no digest";
    }
    // The device counts the transmissions it had whole; a lost output cuts the last.
    const auto sent = EventsNamed(lines.objects, "transmission");
    // With the output lost at chunk 3, the device has counted one whole transmission while the log
    // also names the one cut short: 2 * (1 + 1) = 4 lines over the two runs.
    const unsigned cut = e.config.loseOutputAtChunk != 0 ? 1 : 0;
    EXPECT_EQ(sent.size(), 2 * (logged.counters.transmissions + cut));
  }
}

// 0x55 has no message of its own: standard output shows twenty identical
// progress lines; the trace says which record, which attempt and which status.
TEST(TraceRunTest, TheTraceNamesEveryStatus) {
  device::Config config = DeviceConfig();
  // Three refusals make attempt 4 the accepted one; record 3, refused once, goes through on
  // attempt 2. Four failures in all stay well under the limit of twenty.
  config.statusForRecord[2] = {0x55, 3};
  config.statusForRecord[3] = {0x20, 1};
  const Outcome o = Update(kThreeRecords, config, OneOfEach(), {}, {"--verbose"});
  EXPECT_EQ(o.exitStatus, 0);
  for (const char* line :
       {"record 1 of 3, offset 0, 30 bytes: attempt 1",
        "reply 0x55 (no message of its own) to record 2 attempt 1",
        "reply 0x55 (no message of its own) to record 2 attempt 3",
        "reply 0x1A (accepted) to record 2 attempt 4", "record 3 of 3, offset 70, 30 bytes: attempt 2",
        "reply 0x20 (CRC error) to record 3 attempt 1", "answer to update request 1: 0x33 (this kit's model)",
        "MIDI input 0 opened: Korvanel III", "MIDI output 0 opened: Korvanel III",
        "MIDI output search starts at 0: the input's own device",
        "verdict: Target update successfully!; exit status 0"}) {
    EXPECT_NE(o.err.find(line), std::string::npos) << line << "\n" << o.err;
  }
}

TEST(TraceRunTest, ALateReplyIsSaidToBeOwed) {
  device::Config config = DeviceConfig();
  config.lateReplyTo = {2};
  // Longer than the 50 polls an attempt waits, so attempt 1 ends unanswered and its reply turns up
  // during a later one.
  config.lateDelayMs = 70;
  const Outcome o = Update(kThreeRecords, config, OneOfEach(), {}, {"--verbose"});
  EXPECT_EQ(o.exitStatus, 0);
  EXPECT_NE(o.err.find("no reply to record 2 attempt 1 in 50 polls"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("owed to an earlier try: late"), std::string::npos) << o.err;
}

// A log that could block the run or write into something not a file is
// refused before any MIDI call, with nothing on standard output.
TEST(TraceRunTest, ALogThatIsNoRegularFileIsRefused) {
  testsupport::TempFolder folder;
  folder.Write("KORVANEL.kit", kit::ToKitText(kThreeRecords));
  const std::string fifo = (folder.path() / "fifo").string();
  // Opening a FIFO for writing normally blocks until something reads it, and nothing does here.
  // The folder and the character device cover the other kinds of path.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, folder.path().string(), std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    // Set up afresh for each path, so that the calls examined below belong to this run.
    fake::Reset(OneOfEach());
    const testsupport::RunResult run = RunUpdaterMain(folder.path(), {"--log", path});
    // Bad options end with 2, which keeps them apart from the 1 of a failed update.
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("korvanel-update: cannot use '" + path + "' as the log: "), std::string::npos)
        << run.err;
    EXPECT_EQ(fake::CallsExceptSleeps(), std::vector<std::string>{}) << "no MIDI call";
  }
  fake::Reset(OneOfEach());
  // The option comes last with no value after it.
  const testsupport::RunResult missing = RunUpdaterMain(folder.path(), {"--log"});
  EXPECT_EQ(missing.exitStatus, 2);
  EXPECT_EQ(missing.err.rfind("korvanel-update: option '--log' needs a file name\n", 0), 0u) << missing.err;
}

// Port names and paths come from outside: the log escapes them.
TEST(TraceRunTest, OutsideNamesAreEscapedInTheLog) {
  fake::Script script = OneOfEach();
  // A quote, a backslash and a tab need escaping in JSON; C3 A9 is a valid UTF-8 pair, while FF
  // can never occur in UTF-8.
  const std::string name = "Kor\"van\\el\tIII \xC3\xA9 \xFF";
  script.inputs = {{name}};
  script.outputs = {{name}};
  testsupport::TempFolder logs;
  const std::string log = (logs.path() / "run.jsonl").string();
  Update(kThreeRecords, DeviceConfig(), script, {}, {"--log", log});
  const testsupport::JsonLines lines = testsupport::ParseJsonLines(testsupport::ReadText(log));
  ASSERT_EQ(lines.fault, "");
  const auto opened = EventsNamed(lines.objects, "port_opened");
  ASSERT_EQ(opened.size(), 2u);
  // The parser has undone the escapes, so the name comes back as it was, except that the lone FF
  // was taken as character U+00FF, whose UTF-8 form is C3 BF.
  EXPECT_EQ(opened[0].at("name"), "Kor\"van\\el\tIII \xC3\xA9 \xC3\xBF") << "a stray byte as its character";
}

}  // namespace
