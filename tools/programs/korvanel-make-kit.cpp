// Makes a sample kit file: N records of one size, their payloads drawn from a
// seed, written as the hex text a kit file holds. The same options give the
// same file.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kit/kit_builder.h"

namespace {

// Turns command-line options into a list of equal record sizes and a seed, has the kit library
// build the binary image and then its text form, and writes the text and, on request, the raw
// image. Options are parsed and range-checked before anything is built, and the image size is
// checked before any output is opened. Bad options end the program with status 2, failed writes
// with status 1.
constexpr char kUsage[] =
    "usage: korvanel-make-kit --records=N --size=BYTES [options]\n"
    "  --records=N          number of records (default 1)\n"
    "  --size=BYTES         size of each record, length field and checksum included (4 to 65535)\n"
    "  --seed=N             seed of the payload bytes (default 1)\n"
    "  --out=PATH           the kit file (default: standard output)\n"
    "  --image-out=PATH     the image it holds, raw bytes, for comparing with what a device got\n"
    "  --bytes-per-line=N   bytes on each text line, 0 for one line (default 16)\n"
    "  --crlf               CR LF line ends\n";

// Never returns, so callers use it as a plain check and carry on as if the value were good.
[[noreturn]] void Usage(const std::string& problem) {
  std::fprintf(stderr, "korvanel-make-kit: %s\n%s", problem.c_str(), kUsage);
  std::exit(2);
}

unsigned long Number(const std::string& text, const std::string& option) {
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  // An empty text needs its own test: strtoul then stops at the terminator and sets no error. Base
  // 0 reads 0x10 as 16 and 010 as 8, while 12k stops at the k and is refused.
  if (text.empty() || errno != 0 || *end != '\0') Usage("not a number in " + option + ": " + text);
  return value;
}

bool Write(const std::string& path, const void* data, std::size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // A failed open also leaves the stream in a failed state, so this one test covers it too.
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned long records = 1;
  unsigned long size = 0;
  unsigned long seed = 1;
  std::string out;
  std::string imageOut;
  kit::TextLayout layout;

  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t equals = arg.find('=');
    // Without an equals sign the key is the whole argument and the value is empty, so a bare
    // --records is refused in Number.
    const std::string key = arg.substr(0, equals);
    const std::string value = equals == std::string::npos ? std::string() : arg.substr(equals + 1);
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (key == "--records") {
      records = Number(value, key);
    } else if (key == "--size") {
      size = Number(value, key);
    } else if (key == "--seed") {
      seed = Number(value, key);
    } else if (key == "--out" && !value.empty()) {
      out = value;
    } else if (key == "--image-out" && !value.empty()) {
      imageOut = value;
    } else if (key == "--bytes-per-line") {
      layout.bytesPerLine = Number(value, key);
    } else if (arg == "--crlf") {
      layout.crlf = true;
    } else {
      Usage("unknown option " + arg);
    }
  }
  // Size starts at 0, so leaving out --size ends here as well.
  if (size < 4 || size > 65535) Usage("--size must be 4 to 65535");
  // Bounds the vector of sizes before it is allocated: 65535 / 4 is 16383, the most records that
  // fit at the smallest size.
  if (records > 65535 / 4) Usage("--records is too many for a kit file");
  // The cast below would otherwise drop the high bits, and different seeds could give the same
  // file.
  if (seed > 0xFFFFFFFFul) Usage("--seed must fit 32 bits");

  const std::vector<std::uint8_t> image =
      kit::MakeImage(std::vector<std::size_t>(records, size), static_cast<std::uint32_t>(seed));
  // The updater counts the loaded bytes in 16 bits.
  if (image.size() > 65535) Usage("the image would exceed the 65535 bytes a kit file may load");
  const std::string text = kit::ToKitText(image, layout);

  if (out.empty()) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return 1;
  } else if (!Write(out, text.data(), text.size())) {
    std::fprintf(stderr, "korvanel-make-kit: cannot write %s\n", out.c_str());
    return 1;
  }
  // Runs after the kit text is written, so a failure here leaves that output in place.
  if (!imageOut.empty() && !Write(imageOut, image.data(), image.size())) {
    std::fprintf(stderr, "korvanel-make-kit: cannot write %s\n", imageOut.c_str());
    return 1;
  }
  return 0;
}
