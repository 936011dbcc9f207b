// The kit file tool for the people who build and support kits: checks a kit
// as the updater reads it, tells what its update sends, and packs raw
// firmware into a kit. Reading and validation are the updater's own code.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kit/kit_builder.h"
#include "kit/kit_file.h"
#include "kit/kit_record.h"
#include "kit/kit_values.h"
#include "shared/command_options.h"
#include "shared/model_config.h"
#include "shared/sha256.h"

namespace {

// The numbers in this text are typed by hand: 256 repeats the default in PackSettings, 65531
// repeats kMaxPayload, and 16 values a line repeats the layout Pack passes to ToKitText. A change
// to one of them needs the same change here.
constexpr char kUsage[] =
    "usage: korvanel-kit check FILE...\n"
    "       korvanel-kit info FILE\n"
    "       korvanel-kit pack [--record-size=N] [--image-out=PATH] [-o OUT.kit] IN...\n"
    "       korvanel-kit COMMAND --help | --version\n"
    "\n"
    "  check   reads each FILE as the updater does: the values read, where and why the\n"
    "          reading stopped, every record (number, offset, length, checksum), the\n"
    "          first bad record, and whether the updater would accept the kit, its\n"
    "          name included (it must begin with KORVANEL)\n"
    "  info    the records and sizes of a good kit, the SHA-256 of its image, the\n"
    "          messages and bytes its update sends, and the shortest time the protocol\n"
    "          allows for it\n"
    "  pack    builds a kit from raw firmware files: each file cut into records of at\n"
    "          most N payload bytes (default 256, at most 65531), with their lengths and\n"
    "          checksums, as hex text, 16 values a line, to standard output or, with\n"
    "          -o (--output), into OUT.kit, written whole or not at all;\n"
    "          --image-out also writes the image the kit holds, raw; a warning when\n"
    "          the updater would refuse OUT.kit's name\n"
    "\n"
    "A FILE of - is standard input. An option's value follows it or an '=';\n"
    "-- ends the options.\n"
    "\n"
    "Exit status: 0 for a good kit (every one, for check; or one written), 1 for a\n"
    "bad one (or input that cannot make one), 2 for a usage error.\n";

// The largest count 16 bits can hold. Pack refuses to build an image beyond it, and Check names it
// when the reading stopped for too many values.
constexpr std::uint32_t kMaxValues = 65535;
constexpr std::uint32_t kChunkBytes = 23;  // 46 characters of hex text per message
// Counted without the two framing bytes, which Info adds itself: 7 + 2 = 9 bytes for the request.
constexpr std::uint32_t kRequestBytes = 7;
// A record adds 2 length bytes and 2 checksum bytes to its payload, so 65531 + 4 = 65535, exactly
// kMaxValues.
constexpr std::uint32_t kMaxPayload = 65531;  // one record then fills the largest kit

constexpr char kProgram[] = "korvanel-kit";

[[noreturn]] void Usage(const std::string& problem) {
  std::exit(RefuseCommandLine(kProgram, kUsage, problem.c_str()));
}

[[noreturn]] void Refuse(const Argument& argument) { std::exit(RefuseArgument(kProgram, kUsage, argument)); }

// Ends the process through std::exit, which does not unwind the callers' locals. Whatever must be
// cleaned up, such as WriteWhole's temporary file, has to be gone before this is called.
[[noreturn]] void Fail(const std::string& problem) {
  std::fprintf(stderr, "korvanel-kit: %s\n", problem.c_str());
  std::exit(1);
}

// The name of FILE in what the tool prints: - is standard input.
std::string Shown(const std::string& path) { return path == "-" ? "standard input" : path; }

// The whole file into text, or false after a line that names why. Anything
// but a regular file is refused before it is opened for reading, so a FIFO
// cannot block us; standard input is read to its end, as asked for by -.
bool ReadInput(const std::string& path, std::string& text) {
  // Returns false so that a failure can be reported and returned in one expression.
  const auto problem = [&](const std::string& why) {
    std::fprintf(stderr, "korvanel-kit: %s: %s\n", Shown(path).c_str(), why.c_str());
    return false;
  };
  if (path == "-") {
    text.clear();
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) text.append(buffer, got);
    // fread gives 0 both at the end of input and on an error; only ferror tells the two apart.
    return std::ferror(stdin) ? problem("read error") : true;
  }
  // stat follows symbolic links, so a link to a regular file is accepted like the file itself.
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return problem(std::strerror(errno));
  if (!S_ISREG(status.st_mode)) return problem("not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return problem("cannot be opened for reading");
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return problem("read error");
  return true;
}

// For commands that cannot go on without the file. Check calls ReadInput directly instead, so one
// unreadable file does not keep it from the next.
std::string ReadWhole(const std::string& path) {
  std::string text;
  if (!ReadInput(path, text)) std::exit(1);
  return text;
}

struct Loaded {
  // Held by pointer, so returning a Loaded hands over ownership without copying the image.
  std::unique_ptr<KitImage> image = std::make_unique<KitImage>();
  KitReading reading;
};

// The updater's reading rule over the file's bytes.
Loaded Load(const std::string& text) {
  Loaded loaded;
  // fmemopen may refuse a size of zero, so an empty text is read from an empty temporary file
  // instead. The const_cast is sound because the stream is opened for reading only. The stream
  // reads text's own memory, so text must stay unchanged until the fclose below.
  std::FILE* stream =
      text.empty() ? std::tmpfile() : fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  if (stream == nullptr) Fail("cannot read the text");
  loaded.reading = ReadKitValues(stream, *loaded.image, true);
  std::fclose(stream);
  return loaded;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Words the reason for a stop at byte at, which must lie inside text. The prefix is tested before
// the sign, so the more exact reason wins: for "-0xZ" with at = 0, prefix is 1, "0x" is found
// there, and the message speaks of the prefix and not of the minus.
std::string WhyNoValue(const std::string& text, std::size_t at) {
  // Unsigned, so that a byte above 0x7F prints as two hex digits and not as a sign-extended
  // negative number.
  const unsigned char c = static_cast<unsigned char>(text[at]);
  char why[96];
  const bool signed_ = c == '+' || c == '-';
  const std::size_t prefix = signed_ ? at + 1 : at;
  // This one bound covers both text[prefix] and text[prefix + 1], so a stop at the last byte reads
  // nothing past the end.
  if (prefix + 1 < text.size() && text[prefix] == '0' &&
      (text[prefix + 1] == 'x' || text[prefix + 1] == 'X')) {
    std::snprintf(why, sizeof why, "the prefix '0%c' has no digit after it", text[prefix + 1]);
  } else if (signed_) {
    // 0x21 to 0x7E are the visible ASCII characters; a space, a control byte or a byte above them
    // is shown by its number alone.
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
  // Six characters and the terminator take 7 of the 8 bytes.
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// Callback for WalkKitRecords, with the context unused. The length field counts itself and the
// payload but not the checksum: length 258 means 256 payload bytes and 260 bytes in the image. The
// subtraction needs a length of at least 2.
void PrintRecord(const RecordView& record, void*) {
  std::printf("record %u: offset %u, length %u (%u payload bytes), checksum %s\n", record.number,
              record.offset, record.length, record.length - 2, Hex16(record.checksum).c_str());
}

// Turns the fault that ended a walk into one line without a newline. count must be the count of
// the same image, because the bytes left are worked out as count minus the record's offset.
std::string FaultText(const RecordWalk& walk, std::uint32_t count) {
  const RecordView& r = walk.bad;
  char text[200];
  switch (walk.fault) {
    case RecordFault::EmptyImage:
      return "no value could be read: the kit holds nothing";
    case RecordFault::NoLengthField:
      std::snprintf(text, sizeof text,
                    "record %u at offset %u: only %u byte left, no room for its length field", r.number,
                    r.offset, count - r.offset);
      return text;
    case RecordFault::LengthBelowTwo:
      std::snprintf(text, sizeof text,
                    "record %u at offset %u: length %u is below 2, the length field's own size", r.number,
                    r.offset, r.length);
      return text;
    case RecordFault::PastTheEnd:
      // The two bytes added to the length are the checksum behind it. With offset 250, length 10
      // and count 255, the record needs 12 bytes and only 5 are left.
      std::snprintf(
          text, sizeof text,
          "record %u at offset %u: length %u needs %u bytes, but only %u values are left from there",
          r.number, r.offset, r.length, r.length + 2, count - r.offset);
      return text;
    case RecordFault::ChecksumMismatch:
      std::snprintf(text, sizeof text, "record %u at offset %u: checksum stored %s, computed %s", r.number,
                    r.offset, Hex16(r.checksum).c_str(), Hex16(r.expected).c_str());
      return text;
    case RecordFault::None:
      break;
  }
  return "";
}

// Why the updater would not take a kit of this name, or null: its file name
// must begin with KORVANEL, and end in .kit for the folder's search to find it.
const char* NameRefusal(const std::string& path) {
  // The beginning is tested first, so a name wrong at both ends gets only this reason. The result
  // is a string literal, which the caller must not free.
  if (!HasFamilyName(path.c_str())) {
    return "the updater would refuse this kit's name, which must begin with KORVANEL (\"Error: The fit file "
           "is "
           "not found.\")";
  }
  if (!IsKitFileName(BareFileName(path.c_str()))) {
    return "the updater would not find this kit in its folder, where a kit's name ends in .kit (\"Error: "
           "File "
           "'*.kit' is not found.\")";
  }
  return nullptr;
}

// Prints the full report for one file and returns 0 only when reading, records and name all pass.
// An unreadable file gives 1 with no report, since ReadInput has already said why.
int Check(const std::string& path) {
  std::string text;
  if (!ReadInput(path, text)) return 1;
  const Loaded loaded = Load(text);
  const KitImage& image = *loaded.image;
  std::printf("file: %s (%zu bytes)\n", Shown(path).c_str(), text.size());

  // Speaks of the contents only; the name's result is kept apart in refusal, so the verdict can
  // tell the two causes apart.
  bool good = true;
  switch (loaded.reading.stop) {
    case ReadingStop::EndOfText:
      std::printf("values read: %u, to the end of the file\n", image.count);
      break;
    // A stop at an unreadable token is not bad by itself: the values before it can still form a
    // complete kit, and the walk below decides that.
    case ReadingStop::NotAValue: {
      const auto at = static_cast<std::size_t>(loaded.reading.stopOffset);
      std::printf("values read: %u; the reading stopped at byte %zu: %s\n", image.count, at,
                  WhyNoValue(text, at).c_str());
      // Digits behind the token that could not be read are text the updater never sees.
      std::size_t behind = at + 1;
      // Steps over the rest of the failed token so its own zero is not counted as a digit. For
      // "+0xZ12" with the stop at the plus, behind goes from 1 to 2 for the sign and to 3 for the
      // x, and the count finds only the 1 and the 2.
      if (text[at] == '+' || text[at] == '-') ++behind;
      if (behind < text.size() && (text[behind] == 'x' || text[behind] == 'X')) ++behind;
      std::size_t digits = 0;
      for (std::size_t i = behind; i < text.size(); ++i) digits += IsHexDigit(text[i]) ? 1 : 0;
      // A record found behind the stop decides against the kit, while loose digits give only a
      // warning and leave good as it was.
      if (loaded.reading.recordAfterStop) {
        // Read on, the text holds the rest of a kit: the updater refuses it
        // rather than send part of the firmware.
        std::printf(
            "bad: the text after the stop holds a record (length %u, from byte %ld): the kit is cut short\n",
            loaded.reading.recordAfterStopLength, loaded.reading.recordAfterStopOffset);
        good = false;
      } else if (digits != 0) {
        std::printf(
            "warning: %zu hexadecimal digits follow the stop, but no record; the updater ignores everything "
            "from there on\n",
            digits);
      }
      break;
    }
    case ReadingStop::TooManyValues:
      std::printf("values read: more than %u: the count cannot hold them\n", kMaxValues);
      // Also keeps the record walk below from running on an image that could not be read in full.
      good = false;
      break;
  }

  if (good) {
    // PrintRecord writes its lines during the walk, so they stand above the fault or the total
    // printed afterwards.
    const RecordWalk walk = WalkKitRecords(image, PrintRecord, nullptr);
    if (walk.fault != RecordFault::None) {
      std::printf("bad: %s\n", FaultText(walk, image.count).c_str());
      good = false;
    } else {
      std::printf("records: %u, %u bytes\n", walk.records, image.count);
    }
  }
  // The name as the updater tests it (standard input has none to test).
  const char* refusal = path == "-" ? nullptr : NameRefusal(path);
  // Exactly one verdict is printed, and bad contents take precedence over a bad name.
  if (!good) {
    std::printf("verdict: bad: the updater would refuse this kit (\"Error: The upgrade file is error!\")\n");
  } else if (refusal != nullptr) {
    std::printf("verdict: bad: %s\n", refusal);
  } else {
    std::printf("verdict: good: the updater would accept this kit\n");
  }
  return good && refusal == nullptr ? 0 : 1;
}

// Sums over one walk, filled by CountRecord. It must start at zero, because records == 0 also
// marks that smallest has no real value yet.
struct Totals {
  std::uint32_t records = 0;
  std::uint32_t smallest = 0;
  std::uint32_t largest = 0;
  std::uint64_t chunks = 0;
  std::uint64_t wireBytes = 0;
};

// Adds one record to the Totals behind context. Chunks are counted per record, so a short last
// chunk is not filled up from the next record. A record of length 258 is 260 bytes: 11 full chunks
// (253 bytes) and a rest of 7, so 12 chunks and 11 * 48 + 16 = 544 bytes on the wire.
void CountRecord(const RecordView& record, void* context) {
  auto& totals = *static_cast<Totals*>(context);
  const std::uint32_t size = record.length + 2;
  // Must come before the increment of records, or the first record would be compared with the
  // initial 0 and smallest would stay 0.
  totals.smallest = totals.records == 0 || size < totals.smallest ? size : totals.smallest;
  totals.largest = size > totals.largest ? size : totals.largest;
  ++totals.records;
  const std::uint32_t full = size / kChunkBytes;
  const std::uint32_t rest = size % kChunkBytes;
  totals.chunks += full + (rest != 0 ? 1 : 0);
  // F0, two characters a byte, F7.
  totals.wireBytes += full * (2 * kChunkBytes + 2) + (rest != 0 ? 2 * rest + 2 : 0);
}

// Prints figures only for a kit whose contents pass; otherwise it ends the run and leaves the
// reason to check. The file's name is not tested here.
int Info(const std::string& path) {
  const Loaded loaded = Load(ReadWhole(path));
  Totals totals;
  const bool refused = loaded.reading.stop == ReadingStop::TooManyValues || loaded.reading.recordAfterStop;
  // When the reading already rules the kit out, the walk is skipped and a ready-made fault stands
  // in, leaving totals untouched.
  const RecordWalk walk = refused ? RecordWalk{RecordFault::EmptyImage, 0, {}}
                                  : WalkKitRecords(*loaded.image, CountRecord, &totals);
  if (refused || walk.fault != RecordFault::None) {
    Fail(Shown(path) + ": the updater would refuse this kit; 'korvanel-kit check' tells why");
  }
  const std::uint32_t count = loaded.image->count;
  std::printf("records: %u, of %u to %u bytes\n", totals.records, totals.smallest, totals.largest);
  // Each record spends 4 bytes on length and checksum, so an image of one 260-byte record holds
  // 256 payload bytes.
  std::printf("image: %u bytes, %u of them payload\n", count, count - 4 * totals.records);
  // Hashes the values and not the file's text, so two kits with the same values in different
  // layouts get the same sum.
  std::printf("image sha256: %s\n", Sha256Hex(Sha256(loaded.image->bytes, count)).c_str());
  std::printf("messages: %llu (1 update request, %llu record chunks of up to %u bytes as %u characters)\n",
              static_cast<unsigned long long>(totals.chunks + 1),
              static_cast<unsigned long long>(totals.chunks), kChunkBytes, 2 * kChunkBytes);
  // The 2 frames the request; the chunks' framing is already in wireBytes. The single 260-byte
  // record gives 544 + 7 + 2 = 553.
  std::printf("bytes sent: %llu, System Exclusive framing included\n",
              static_cast<unsigned long long>(totals.wireBytes + kRequestBytes + 2));
  std::printf("replies: at least %u (one per record, and one to the request)\n", totals.records + 1);
  // One millisecond per chunk makes the chunk count the time itself: 12 chunks, 12 ms.
  std::printf("shortest update: %llu ms (a 1 ms pause after every chunk, every reply at once)\n",
              static_cast<unsigned long long>(totals.chunks));
  return 0;
}

// Reads a decimal number or ends the run with a usage error naming option. Text left over is
// refused, so "12k" and "0x10" both fail.
unsigned long Number(const std::string& text, const std::string& option) {
  char* end = nullptr;
  // strtoul sets errno when the value is out of range but does not clear it on success, so an old
  // error would otherwise be taken for its own.
  errno = 0;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || errno != 0 || *end != '\0') Usage("not a number in " + option + ": " + text);
  return value;
}

// Puts text into path whole or not at all: it goes into a temporary file
// beside path, which takes path's place only once every byte is on disk, so
// a failed or cut-short pack never leaves a kit the updater would read.
void WriteWhole(const std::string& path, const std::string& text) {
  // An interrupt waits until the kit has its name or the temporary file is
  // gone: either way nothing half-written stays behind.
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ending, signal);
  // Keeps the caller's mask, so that the end of the function restores exactly what was blocked
  // before.
  sigset_t before;
  sigprocmask(SIG_BLOCK, &ending, &before);
  // The folder part keeps its slash and is empty for a bare name. The temporary file has to share
  // the folder because rename cannot cross file systems: "out/a.kit" is written as
  // "out/.a.kit.tmp-XXXXXX".
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // A dot in front and no .kit at the end: neither a listing nor the updater takes it for a kit.
  std::string temporary = folder + "." + base + ".tmp-XXXXXX";
  // mkstemp replaces the six X in place, so from here on temporary holds the real name that unlink
  // and rename need.
  const int file = mkstemp(temporary.data());
  if (file < 0) Fail(path + ": cannot be written: " + std::strerror(errno));
  const auto give_up = [&](const char* what) {
    // Saved first, because close and unlink may overwrite errno before the message is made.
    const int error = errno;
    close(file);
    unlink(temporary.c_str());
    Fail(path + ": " + what + ": " + std::strerror(error));
  };
  // mkstemp makes it 0600; the kit gets the mode any new file of the user gets.
  const mode_t mask = umask(0);
  // The mask can only be read by setting it, so the old one goes back at once.
  umask(mask);
  // With a mask of 022 this gives 0644.
  if (fchmod(file, 0666 & ~mask) != 0) give_up("cannot be written");
  // write may take only part of the data, so the loop goes on from where it stopped. An
  // interrupted call is repeated, and a result of 0 counts as an error so the loop cannot spin
  // without progress.
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t wrote = write(file, text.data() + at, text.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) give_up("write error");
    at += static_cast<std::size_t>(wrote);
  }
  // Must come before the rename: otherwise a crash could leave the final name on a file whose data
  // never reached the disk.
  if (fsync(file) != 0) give_up("write error");
  // Handled without give_up, which would close the descriptor a second time.
  if (close(file) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    Fail(path + ": write error: " + std::strerror(error));
  }
  // Replaces an existing file of that name in one step, so a reader finds either the old kit or
  // the new one.
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    Fail(path + ": cannot be written: " + std::strerror(error));
  }
  // A signal that arrived in the meantime is delivered here, when the kit already has its name.
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

const OptionEntry kHelp = {"--help", nullptr, {"-h"}};
// The order matters: TakePackOption picks entries 1 and 2 by index and takes anything else for
// --output.
const OptionEntry kPackOptions[] = {
    kHelp,
    {"--record-size", "a number"},
    {"--image-out", "a file name"},
    {"--output", "a file name", {"-o"}},
};

// Help for any command, and its plain arguments; a usage error ends the run.
std::vector<std::string> ReadArguments(ArgumentReader& reader, void (*take)(const Argument&) = nullptr) {
  // take may be null only when the reader's table holds nothing but --help, as for check and info,
  // because any other option is handed to it unchecked.
  std::vector<std::string> plain;
  Argument arg;
  while (NextArgument(reader, arg)) {
    if (arg.kind == ArgumentKind::Plain) {
      plain.push_back(arg.text);
    } else if (arg.kind != ArgumentKind::Option) {
      Refuse(arg);
    } else if (std::strcmp(arg.option->name, kHelp.name) == 0) {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      take(arg);
    }
  }
  return plain;
}

// An empty imageOut means no image file is wanted, and an output of - means standard output.
struct PackSettings {
  unsigned long recordSize = 256;
  std::string imageOut;
  std::string output = "-";
};
// Global because take is a plain function pointer with no context through which the settings could
// be passed.
PackSettings g_pack;

void TakePackOption(const Argument& arg) {
  if (Is(arg, kPackOptions[1])) {
    g_pack.recordSize = Number(arg.value, arg.option->name);
    // The lower bound matters beyond the message: with a record size of 0, Pack's loop would never
    // advance.
    if (g_pack.recordSize < 1 || g_pack.recordSize > kMaxPayload) Usage("--record-size must be 1 to 65531");
  } else if (Is(arg, kPackOptions[2])) {
    g_pack.imageOut = arg.value;
  } else {
    g_pack.output = arg.value;
  }
}

int Pack(int argc, char** argv) {
  ArgumentReader reader{argc, argv, kPackOptions, sizeof kPackOptions / sizeof kPackOptions[0]};
  // Skips the program name and the command.
  reader.next = 2;
  const std::vector<std::string> inputs = ReadArguments(reader, TakePackOption);
  const unsigned long recordSize = g_pack.recordSize;
  const std::string& imageOut = g_pack.imageOut;
  const std::string& output = g_pack.output;
  if (inputs.empty()) Usage("pack needs at least one input file");

  std::vector<std::uint8_t> image;
  for (const std::string& input : inputs) {
    const std::string data = ReadWhole(input);
    // Each file is cut on its own, so no record spans two inputs. A 600-byte file at the default
    // size gives payloads of 256, 256 and 88 bytes and 612 bytes of image; an empty file adds
    // nothing.
    for (std::size_t at = 0; at < data.size(); at += recordSize) {
      const std::size_t size = std::min<std::size_t>(recordSize, data.size() - at);
      const std::vector<std::uint8_t> payload(data.begin() + static_cast<long>(at),
                                              data.begin() + static_cast<long>(at + size));
      const std::vector<std::uint8_t> record = kit::MakeRecord(payload);
      image.insert(image.end(), record.begin(), record.end());
      // Tested after every record, so an oversized input is refused as soon as the limit is
      // crossed.
      if (image.size() > kMaxValues) {
        Fail("the kit would hold more than 65535 values; the updater could not read it");
      }
    }
  }
  if (image.empty()) Fail("the input files are empty: a kit must hold at least one record");

  // Comes before the kit is written, so a failure reported here ends the run with no kit made.
  if (!imageOut.empty()) {
    std::ofstream out(imageOut, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) Fail(imageOut + ": cannot be written");
  }
  const std::string text = kit::ToKitText(image, kit::TextLayout{16, false});
  if (output != "-") {
    // Made on purpose, perhaps to try the updater's refusal, so written all the same.
    if (!HasFamilyName(output.c_str())) {
      std::fprintf(stderr,
                   "korvanel-kit: warning: the updater would refuse the name %s: a kit's name must begin "
                   "with KORVANEL\n",
                   output.c_str());
    } else if (!IsKitFileName(BareFileName(output.c_str()))) {
      std::fprintf(stderr,
                   "korvanel-kit: warning: the updater would not find %s in its folder: a kit's name ends "
                   "in .kit\n",
                   output.c_str());
    }
    WriteWhole(output, text);
    return 0;
  }
  // The flush belongs to the test: buffered output can fail, on a full disk for instance, only
  // when it is really written.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    Fail("standard output: write error");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) Usage("a command is needed");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    PrintVersion(kProgram, false);
    return 0;
  }
  // Leaves before the shared argument reading below, because pack has its own option table and its
  // own plain arguments.
  if (command == "pack") return Pack(argc, argv);
  if (command != "check" && command != "info") Usage("unknown command " + command);
  const OptionEntry options[] = {kHelp};
  ArgumentReader reader{argc, argv, options, 1};
  reader.next = 2;
  const std::vector<std::string> files = ReadArguments(reader);
  if (command == "info") {
    if (files.size() != 1) Usage("info takes one kit file");
    return Info(files[0]);
  }
  if (files.empty()) Usage("check takes one kit file or more");
  // Each file on its own, a blank line between them; bad if any is.
  int status = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i != 0) std::printf("\n");
    // Pushes out the report so far, so that a complaint on standard error about the next file does
    // not appear ahead of it.
    std::fflush(stdout);
    // Once 1, the status stays 1; a later good file does not clear it.
    status = Check(files[i]) != 0 ? 1 : status;
  }
  return status;
}
