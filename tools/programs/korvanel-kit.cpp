// The kit file tool for the people who build and support kits: checks a kit
// as the updater reads it, tells what its update sends, and packs raw
// firmware into a kit. Reading and validation are the updater's own code.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kit/kit_builder.h"
#include "kit/kit_record.h"
#include "kit/kit_values.h"

namespace {

constexpr char kUsage[] =
    "usage: korvanel-kit check FILE\n"
    "       korvanel-kit info FILE\n"
    "       korvanel-kit pack [--record-size=N] [--image-out=PATH] IN... > OUT.kit\n"
    "\n"
    "  check   reads FILE as the updater does: the values read, where and why the\n"
    "          reading stopped, every record (number, offset, length, checksum), the\n"
    "          first bad record, and whether the updater would accept the kit\n"
    "  info    the records and sizes of a good kit, the messages and bytes its update\n"
    "          sends, and the shortest time the protocol allows for it\n"
    "  pack    builds a kit from raw firmware files: each file cut into records of at\n"
    "          most N payload bytes (default 256, at most 65531), with their lengths and\n"
    "          checksums, written to standard output as hex text, 16 values a line;\n"
    "          --image-out also writes the image the kit holds, raw\n"
    "\n"
    "Exit status: 0 for a good kit (or one written), 1 for a bad one (or input that\n"
    "cannot make one), 2 for a usage error.\n";

constexpr std::uint32_t kMaxValues = 65535;
constexpr std::uint32_t kChunkBytes = 23;  // 46 characters of hex text per message
constexpr std::uint32_t kRequestBytes = 7;
constexpr std::uint32_t kMaxPayload = 65531;  // one record then fills the largest kit

[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "korvanel-kit: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

[[noreturn]] void Fail(const std::string& problem) {
  std::fprintf(stderr, "korvanel-kit: %s\n", problem.c_str());
  std::exit(1);
}

// The whole file, or a failure that names why. Anything but a regular file
// is refused before it is opened for reading, so a FIFO cannot block us.
std::string ReadWhole(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) Fail(path + ": " + std::strerror(errno));
  if (!S_ISREG(status.st_mode)) Fail(path + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) Fail(path + ": cannot be opened for reading");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) Fail(path + ": read error");
  return text;
}

struct Loaded {
  std::unique_ptr<KitImage> image = std::make_unique<KitImage>();
  KitReading reading;
};

// The updater's reading rule over the file's bytes.
Loaded Load(const std::string& text) {
  Loaded loaded;
  std::FILE* stream = text.empty() ? std::tmpfile() : fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  if (stream == nullptr) Fail("cannot read the text");
  loaded.reading = ReadKitValues(stream, *loaded.image, true);
  std::fclose(stream);
  return loaded;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

std::string WhyNoValue(const std::string& text, std::size_t at) {
  const unsigned char c = static_cast<unsigned char>(text[at]);
  char why[96];
  const bool signed_ = c == '+' || c == '-';
  const std::size_t prefix = signed_ ? at + 1 : at;
  if (prefix + 1 < text.size() && text[prefix] == '0' && (text[prefix + 1] == 'x' || text[prefix + 1] == 'X')) {
    std::snprintf(why, sizeof why, "the prefix '0%c' has no digit after it", text[prefix + 1]);
  } else if (signed_) {
    std::snprintf(why, sizeof why, "the sign '%c' has no digit after it", c);
  } else if (c >= 0x21 && c <= 0x7E) {
    std::snprintf(why, sizeof why, "'%c' (0x%02X) cannot begin a value", c, c);
  } else {
    std::snprintf(why, sizeof why, "byte 0x%02X cannot begin a value", c);
  }
  return why;
}

std::string Hex16(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

void PrintRecord(const RecordView& record, void*) {
  std::printf("record %u: offset %u, length %u (%u payload bytes), checksum %s\n", record.number, record.offset,
              record.length, record.length - 2, Hex16(record.checksum).c_str());
}

std::string FaultText(const RecordWalk& walk, std::uint32_t count) {
  const RecordView& r = walk.bad;
  char text[200];
  switch (walk.fault) {
    case RecordFault::EmptyImage:
      return "no value could be read: the kit holds nothing";
    case RecordFault::NoLengthField:
      std::snprintf(text, sizeof text, "record %u at offset %u: only %u byte left, no room for its length field",
                    r.number, r.offset, count - r.offset);
      return text;
    case RecordFault::LengthBelowTwo:
      std::snprintf(text, sizeof text, "record %u at offset %u: length %u is below 2, the length field's own size",
                    r.number, r.offset, r.length);
      return text;
    case RecordFault::PastTheEnd:
      std::snprintf(text, sizeof text,
                    "record %u at offset %u: length %u needs %u bytes, but only %u values are left from there",
                    r.number, r.offset, r.length, r.length + 2, count - r.offset);
      return text;
    case RecordFault::ChecksumMismatch:
      std::snprintf(text, sizeof text, "record %u at offset %u: checksum %s, should be %s", r.number, r.offset,
                    Hex16(r.checksum).c_str(), Hex16(r.expected).c_str());
      return text;
    case RecordFault::None:
      break;
  }
  return "";
}

int Check(const std::string& path) {
  const std::string text = ReadWhole(path);
  const Loaded loaded = Load(text);
  const KitImage& image = *loaded.image;
  std::printf("file: %s (%zu bytes)\n", path.c_str(), text.size());

  bool good = true;
  switch (loaded.reading.stop) {
    case ReadingStop::EndOfText:
      std::printf("values read: %u, to the end of the file\n", image.count);
      break;
    case ReadingStop::NotAValue: {
      const auto at = static_cast<std::size_t>(loaded.reading.stopOffset);
      std::printf("values read: %u; the reading stopped at byte %zu: %s\n", image.count, at,
                  WhyNoValue(text, at).c_str());
      // Digits behind the token that could not be read are text the updater never sees.
      std::size_t behind = at + 1;
      if (text[at] == '+' || text[at] == '-') ++behind;
      if (behind < text.size() && (text[behind] == 'x' || text[behind] == 'X')) ++behind;
      std::size_t digits = 0;
      for (std::size_t i = behind; i < text.size(); ++i) digits += IsHexDigit(text[i]) ? 1 : 0;
      if (loaded.reading.recordAfterStop) {
        // Read on, the text holds the rest of a kit: the updater refuses it
        // rather than send part of the firmware.
        std::printf("bad: the text after the stop holds a record (length %u, from byte %ld): the kit is cut short\n",
                    loaded.reading.recordAfterStopLength, loaded.reading.recordAfterStopOffset);
        good = false;
      } else if (digits != 0) {
        std::printf("warning: %zu hexadecimal digits follow the stop, but no record; the updater ignores everything "
                    "from there on\n",
                    digits);
      }
      break;
    }
    case ReadingStop::TooManyValues:
      std::printf("values read: more than %u: the count cannot hold them\n", kMaxValues);
      good = false;
      break;
  }

  if (good) {
    const RecordWalk walk = WalkKitRecords(image, PrintRecord, nullptr);
    if (walk.fault != RecordFault::None) {
      std::printf("bad: %s\n", FaultText(walk, image.count).c_str());
      good = false;
    } else {
      std::printf("records: %u, %u bytes\n", walk.records, image.count);
    }
  }
  const char* base = std::strrchr(path.c_str(), '/');
  base = base == nullptr ? path.c_str() : base + 1;
  if (strncasecmp(base, "KORVANEL", 8) != 0) {
    std::printf("warning: the updater looks only at kit files whose name begins with KORVANEL\n");
  }
  std::printf(good ? "verdict: good: the updater would accept this kit\n"
                   : "verdict: bad: the updater would refuse this kit (\"Error: The upgrade file is error!\")\n");
  return good ? 0 : 1;
}

struct Totals {
  std::uint32_t records = 0;
  std::uint32_t smallest = 0;
  std::uint32_t largest = 0;
  std::uint64_t chunks = 0;
  std::uint64_t wireBytes = 0;
};

void CountRecord(const RecordView& record, void* context) {
  auto& totals = *static_cast<Totals*>(context);
  const std::uint32_t size = record.length + 2;
  totals.smallest = totals.records == 0 || size < totals.smallest ? size : totals.smallest;
  totals.largest = size > totals.largest ? size : totals.largest;
  ++totals.records;
  const std::uint32_t full = size / kChunkBytes;
  const std::uint32_t rest = size % kChunkBytes;
  totals.chunks += full + (rest != 0 ? 1 : 0);
  // F0, two characters a byte, F7.
  totals.wireBytes += full * (2 * kChunkBytes + 2) + (rest != 0 ? 2 * rest + 2 : 0);
}

int Info(const std::string& path) {
  const Loaded loaded = Load(ReadWhole(path));
  Totals totals;
  const bool refused = loaded.reading.stop == ReadingStop::TooManyValues || loaded.reading.recordAfterStop;
  const RecordWalk walk =
      refused ? RecordWalk{RecordFault::EmptyImage, 0, {}} : WalkKitRecords(*loaded.image, CountRecord, &totals);
  if (refused || walk.fault != RecordFault::None) {
    Fail(path + ": the updater would refuse this kit; 'korvanel-kit check' tells why");
  }
  const std::uint32_t count = loaded.image->count;
  std::printf("records: %u, of %u to %u bytes\n", totals.records, totals.smallest, totals.largest);
  std::printf("image: %u bytes, %u of them payload\n", count, count - 4 * totals.records);
  std::printf("messages: %llu (1 update request, %llu record chunks of up to %u bytes as %u characters)\n",
              static_cast<unsigned long long>(totals.chunks + 1), static_cast<unsigned long long>(totals.chunks),
              kChunkBytes, 2 * kChunkBytes);
  std::printf("bytes sent: %llu, System Exclusive framing included\n",
              static_cast<unsigned long long>(totals.wireBytes + kRequestBytes + 2));
  std::printf("replies: at least %u (one per record, and one to the request)\n", totals.records + 1);
  std::printf("shortest update: %llu ms (a 1 ms pause after every chunk, every reply at once)\n",
              static_cast<unsigned long long>(totals.chunks));
  return 0;
}

unsigned long Number(const std::string& text, const std::string& option) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || errno != 0 || *end != '\0') Usage("not a number in " + option + ": " + text);
  return value;
}

int Pack(const std::vector<std::string>& args) {
  unsigned long recordSize = 256;
  std::string imageOut;
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::size_t equals = arg.find('=');
    const std::string key = arg.substr(0, equals);
    auto value = [&]() -> std::string {
      if (equals != std::string::npos) return arg.substr(equals + 1);
      if (i + 1 >= args.size()) Usage(key + " needs a value");
      return args[++i];
    };
    if (key == "--record-size") {
      recordSize = Number(value(), key);
      if (recordSize < 1 || recordSize > kMaxPayload) Usage("--record-size must be 1 to 65531");
    } else if (key == "--image-out") {
      imageOut = value();
    } else if (arg == "--") {
      inputs.insert(inputs.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    } else if (arg.size() > 1 && arg[0] == '-') {
      Usage("unknown option " + arg);
    } else {
      inputs.push_back(arg);
    }
  }
  if (inputs.empty()) Usage("pack needs at least one input file");

  std::vector<std::uint8_t> image;
  for (const std::string& input : inputs) {
    const std::string data = ReadWhole(input);
    for (std::size_t at = 0; at < data.size(); at += recordSize) {
      const std::size_t size = std::min<std::size_t>(recordSize, data.size() - at);
      const std::vector<std::uint8_t> payload(data.begin() + static_cast<long>(at),
                                              data.begin() + static_cast<long>(at + size));
      const std::vector<std::uint8_t> record = kit::MakeRecord(payload);
      image.insert(image.end(), record.begin(), record.end());
      if (image.size() > kMaxValues) {
        Fail("the kit would hold more than 65535 values; the updater could not read it");
      }
    }
  }
  if (image.empty()) Fail("the input files are empty: a kit must hold at least one record");

  if (!imageOut.empty()) {
    std::ofstream out(imageOut, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) Fail(imageOut + ": cannot be written");
  }
  const std::string text = kit::ToKitText(image, kit::TextLayout{16, false});
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    Fail("standard output: write error");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) Usage("a command is needed");
  const std::string command = args[0];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  args.erase(args.begin());
  if (command == "pack") return Pack(args);
  if (command == "check" || command == "info") {
    for (const std::string& arg : args) {
      if (arg == "--help" || arg == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
      }
    }
    if (args.size() != 1) Usage(command + " takes one kit file");
    return command == "check" ? Check(args[0]) : Info(args[0]);
  }
  Usage("unknown command " + command);
}
