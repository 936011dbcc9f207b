#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kit/kit_file.h"

namespace {

// A stream over exactly these bytes, read from the start.
std::FILE* StreamOf(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return nullptr;
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  return file;
}

// The low bytes of every value read, as the loader keeps them.
std::vector<std::uint8_t> BytesRead(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::FILE* file = StreamOf(text);
  if (file == nullptr) return bytes;
  std::uint32_t value;
  while (ReadHexValue(file, &value) && bytes.size() < 100) bytes.push_back(static_cast<std::uint8_t>(value));
  std::fclose(file);
  return bytes;
}

struct ReadCase {
  const char* text;
  std::vector<std::uint8_t> bytes;
};

TEST(ReadHexValueTest, FileTextsLoadTheseBytes) {
  const ReadCase cases[] = {
      // Plain values, side by side, signed and prefixed.
      ReadCase{"0A 1B", {0x0A, 0x1B}}, ReadCase{"0A1B", {0x0A, 0x1B}},
      ReadCase{"ABC DE", {0xAB, 0x0C, 0xDE}}, ReadCase{"f", {0x0F}}, ReadCase{"0x1F", {0x1F}},
      ReadCase{"0x0A0B", {0x0A, 0x0B}}, ReadCase{"0A0x0B", {0x0A, 0x0B}}, ReadCase{"-1", {0xFF}},
      ReadCase{"-FF", {0xF1, 0x0F}}, ReadCase{"-0x10", {0xFF, 0x00}}, ReadCase{"+7", {0x07}},
      ReadCase{"00x1", {0x00}}, ReadCase{"12 G4", {0x12}}, ReadCase{"5 - 3", {0x05}},
      // After a sign a leading "0" is the value's only digit.
      ReadCase{"-0A", {0x00, 0x0A}}, ReadCase{"+00", {0x00, 0x00}},
      // Either letter case in prefix and digits; a sign before a prefix.
      ReadCase{"0X1f fF", {0x1F, 0xFF}}, ReadCase{"+0xF -0xF", {0x0F, 0xF1}},
      // A prefix with no digit after it ends the reading, wherever it stands.
      ReadCase{"0A 0x", {0x0A}}, ReadCase{"0x 1F", {}}, ReadCase{"0x\n1F", {}}, ReadCase{"0xG", {}},
      ReadCase{"-0x", {}},
      // A lone sign.
      ReadCase{"-", {}}, ReadCase{"1 +", {0x01}}, ReadCase{"+ 1", {}},
      // All six white-space bytes, and line ends of either kind.
      ReadCase{"\t0A\v1B\f2C\r3D\n 4E", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E}},
      ReadCase{"0A\r\n1B\r\n\r\n2C\r\n", {0x0A, 0x1B, 0x2C}},
      // Bytes that cannot begin a value: a byte-order mark, the end-of-text
      // byte, other control bytes.
      ReadCase{"\xEF\xBB\xBF" "0A", {}}, ReadCase{"0A\x1A" "0B", {0x0A}}, ReadCase{"\x1A", {}},
      ReadCase{"0A\x01" "0B", {0x0A}}, ReadCase{"", {}}, ReadCase{" \r\n\t", {}},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(BytesRead(c.text), c.bytes) << "text: \"" << c.text << '"';
}

// Reads one value and returns the byte the stream offers next.
int NextByteAfter(const std::string& text, bool* yielded, std::uint32_t* value) {
  std::FILE* file = StreamOf(text);
  if (file == nullptr) return -100;
  *yielded = ReadHexValue(file, value);
  int next = std::getc(file);
  std::fclose(file);
  return next;
}

TEST(ReadHexValueTest, TheByteThatStoppedAValueIsReadNext) {
  struct Case {
    const char* text;
    bool yields;
    std::uint32_t value;
    int next;
  };
  const Case cases[] = {
      {"1G", true, 0x1, 'G'},       {"12G", true, 0x12, 'G'},  {"0 ", true, 0x0, ' '},
      {"0\n", true, 0x0, '\n'},     {"0x1-", true, 0x1, '-'},  {"-0A", true, 0, 'A'},
      {"-0x", false, 0, EOF},       {"0x\r", false, 0, '\r'},  {"0xG", false, 0, 'G'},
      {" -Z", false, 0, 'Z'},       {"\xFF", false, 0, 0xFF},  {"  ", false, 0, EOF},
      {"-F0", true, 0xFFFFFFF1, '0'}, {"-0", true, 0, EOF},    {"0", true, 0, EOF},
  };
  for (const Case& c : cases) {
    bool yielded = false;
    std::uint32_t value = 0;
    int next = NextByteAfter(c.text, &yielded, &value);
    EXPECT_EQ(yielded, c.yields) << '"' << c.text << '"';
    if (c.yields) {
      EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
    EXPECT_EQ(next, c.next) << '"' << c.text << '"';
  }
}

}  // namespace
