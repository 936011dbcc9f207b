#include "driver/run_trace.h"

#include <cstdio>
#include <string>

#include "kit/kit_record.h"
#include "platform/platform.h"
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
  StartTrace(line.verbose, 2, log, WriteWhole, kUpdaterVersion);
  return true;
}

void TraceTheKit(const char* path, const KitImage& image) {
  if (!TraceOn()) return;
  RecordSizes sizes;
  const RecordWalk walk = WalkKitRecords(image, NoteRecord, &sizes);
  const std::string digest = Sha256Hex(Sha256(image.bytes, image.count));
  TraceKit(path, image.count, digest.c_str(), walk.records, sizes.smallest, sizes.largest);
}
