#include "driver/run_trace.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "kit/kit_record.h"
#include "platform/platform.h"
#include "protocol/run_trace.h"
#include "shared/model_config.h"
#include "shared/sha256.h"
#include "shared/trace.h"

namespace {

struct RecordSizes {
  std::uint32_t smallest = 0;
  std::uint32_t largest = 0;
};

void NoteRecord(const RecordView& record, void* context) {
  auto& sizes = *static_cast<RecordSizes*>(context);
  const std::uint32_t size = record.length + 2;
  if (sizes.smallest == 0 || size < sizes.smallest) sizes.smallest = size;
  if (size > sizes.largest) sizes.largest = size;
}

// The wall-clock time in UTC, ISO 8601 to the millisecond: the log is
// appended across runs, and support reads it beside other records.
void PutUtcNow(char (&text)[64]) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const long long days = ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000;
  const long long inDay = ms - days * 86400000;
  // Days since 1970-01-01 to a civil date, in eras of 400 years.
  const long long z = days + 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", year, month, day,
                inDay / 3600000, inDay / 60000 % 60, inDay / 1000 % 60, inDay % 1000);
}

// The kit file's own bytes: its digest is what sha256sum prints for it.
bool DigestOfFile(const char* path, std::string& digest, std::uint64_t& size) {
  std::FILE* file = OpenKitFile(path);
  if (file == nullptr) return false;
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[65536];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) != 0;) {
    bytes.insert(bytes.end(), block, block + got);
  }
  const bool whole = std::ferror(file) == 0;
  std::fclose(file);
  if (!whole) return false;
  digest = Sha256Hex(Sha256(bytes.data(), bytes.size()));
  size = bytes.size();
  return true;
}

void PutModule(const ModuleProgress& progress) {
  TraceEvent module("module");
  if (progress.whole) {
    module.Say("the module accepted ")
        .Number("accepted", progress.accepted)
        .Say(" of ")
        .Number("records", progress.records)
        .Say(progress.accepted == progress.records ? " records: "
                                                   : " records and reported the update finished: ")
        .Say("the module has the whole kit")
        .LogBool("sent", progress.sent)
        .LogString("condition", "whole");
  } else if (!progress.sent) {
    module.Say("nothing was sent: the module was not changed")
        .LogNumber("accepted", progress.accepted)
        .LogNumber("records", progress.records)
        .LogBool("sent", false)
        .LogString("condition", "unchanged");
  } else {
    module.Say("the module accepted ")
        .Number("accepted", progress.accepted)
        .Say(" of ")
        .Number("records", progress.records)
        .Say(
            " records: the module holds an incomplete firmware: leave it switched on and run the update "
            "again")
        .LogBool("sent", true)
        .LogString("condition", "incomplete");
  }
}

}  // namespace

bool StartRunTrace(const CommandLine& line) {
  int log = -1;
  if (line.log != nullptr) {
    const char* why = nullptr;
    log = OpenLogFile(line.log, &why);
    if (log < 0) {
      std::fprintf(stderr, "korvanel-update: cannot use '%s' as the log: %s\n", line.log, why);
      return false;
    }
  }
  StartTrace(line.verbose, 2, log, WriteWhole);
  StartModuleProgress(0);
  if (!TraceOn()) return true;
  char started[64];
  PutUtcNow(started);
  char system[128];
  DescribeOperatingSystem(system, sizeof system);
  TraceEvent("start")
      .String("program", "korvanel-update")
      .Say(" ")
      .String("version", kUpdaterVersion)
      .Say(", started ")
      .String("started", started)
      .Say(" on ")
      .String("os", system)
      .Say(", MIDI: ")
      .String("midi_system", MidiSystemName(MidiSystemWording::Logged))
      .LogNumber("schema", kLogSchemaVersion);
  return true;
}

void TraceTheKit(const char* path, const KitImage& image) {
  RecordSizes sizes;
  const RecordWalk walk = WalkKitRecords(image, NoteRecord, &sizes);
  StartModuleProgress(walk.records);
  if (!TraceOn()) return;
  const std::string imageDigest = Sha256Hex(Sha256(image.bytes, image.count));
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  const std::string whole = error ? std::string(path) : absolute.string();
  std::string fileDigest;
  std::uint64_t fileSize = 0;
  const bool read = DigestOfFile(path, fileDigest, fileSize);

  TraceEvent kit("kit");
  kit.Say("kit ").String("path", whole.c_str()).Say(": file ");
  if (read) {
    kit.Number("file_bytes", fileSize).Say(" bytes, sha256 ").String("file_sha256", fileDigest.c_str());
  } else {
    kit.Say("unreadable now");
  }
  kit.Say("; image ")
      .Number("image_bytes", image.count)
      .Say(" bytes, ")
      .Number("records", walk.records)
      .Say(" records of ")
      .Number("smallest_record", sizes.smallest)
      .Say(" to ")
      .Number("largest_record", sizes.largest)
      .Say(" bytes, sha256 ")
      .String("image_sha256", imageDigest.c_str());
}

void TraceClosingLines(int exitStatus, int signalNumber) {
  if (!TraceOn() || ClosingLinesWritten()) return;
  const ModuleProgress progress = ReadModuleProgress();
  const TracedVerdict verdict = TheTracedVerdict();
  {
    TraceEvent end(signalNumber != 0 ? "interrupted" : "end");
    if (signalNumber != 0) {
      end.Say("ended by signal ")
          .Number("signal", static_cast<std::uint64_t>(signalNumber))
          .Say(", exit status ");
    } else {
      end.Say("verdict: ");
      if (verdict.message != nullptr) {
        end.SayMessage(verdict.message).LogString("verdict", verdict.message);
      } else {
        end.Say(progress.sent ? "the transfer stopped" : "stopped before the transfer");
      }
      if (verdict.reason != nullptr) end.Say(" (").String("reason", verdict.reason).Say(")");
      end.Say("; exit status ");
    }
    end.SayNumber(static_cast<std::uint64_t>(exitStatus)).LogSigned("exit_status", exitStatus);
    end.Say(", after ").Seconds("seconds", end.ns()).Say(" s");
    // Where the protocol stood: which record, and the module's last word.
    if (progress.record != 0) {
      end.Say("; at record ")
          .Number("record", progress.record)
          .Say(" attempt ")
          .Number("attempt", progress.attempt);
    }
    if (progress.answered && !progress.whole)
      end.Say("; the module's last word ").Status(progress.lastStatus, progress.lastMeaning);
  }
  PutModule(progress);
  MarkClosingLinesWritten();
}
