#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kit/kit_file.h"
#include "kit/kit_values.h"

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
      ReadCase{"0A 1B", {0x0A, 0x1B}},
      ReadCase{"0A1B", {0x0A, 0x1B}},
      ReadCase{"ABC DE", {0xAB, 0x0C, 0xDE}},
      ReadCase{"f", {0x0F}},
      ReadCase{"0x1F", {0x1F}},
      ReadCase{"0x0A0B", {0x0A, 0x0B}},
      ReadCase{"0A0x0B", {0x0A, 0x0B}},
      ReadCase{"-1", {0xFF}},
      ReadCase{"-FF", {0xF1, 0x0F}},
      ReadCase{"-0x10", {0xFF, 0x00}},
      ReadCase{"+7", {0x07}},
      ReadCase{"00x1", {0x00}},
      ReadCase{"12 G4", {0x12}},
      ReadCase{"5 - 3", {0x05}},
      // After a sign a leading "0" is the value's only digit.
      ReadCase{"-0A", {0x00, 0x0A}},
      ReadCase{"+00", {0x00, 0x00}},
      // Either letter case in prefix and digits; a sign before a prefix.
      ReadCase{"0X1f fF", {0x1F, 0xFF}},
      ReadCase{"+0xF -0xF", {0x0F, 0xF1}},
      // A prefix with no digit after it ends the reading, wherever it stands.
      ReadCase{"0A 0x", {0x0A}},
      ReadCase{"0x 1F", {}},
      ReadCase{"0x\n1F", {}},
      ReadCase{"0xG", {}},
      ReadCase{"-0x", {}},
      // A lone sign.
      ReadCase{"-", {}},
      ReadCase{"1 +", {0x01}},
      ReadCase{"+ 1", {}},
      // All six white-space bytes, and line ends of either kind.
      ReadCase{"\t0A\v1B\f2C\r3D\n 4E", {0x0A, 0x1B, 0x2C, 0x3D, 0x4E}},
      ReadCase{"0A\r\n1B\r\n\r\n2C\r\n", {0x0A, 0x1B, 0x2C}},
      // Bytes that cannot begin a value: a byte-order mark, the end-of-text
      // byte, other control bytes.
      ReadCase{"\xEF\xBB\xBF"
               "0A",
               {}},
      ReadCase{"0A\x1A"
               "0B",
               {0x0A}},
      ReadCase{"\x1A", {}},
      ReadCase{"0A\x01"
               "0B",
               {0x0A}},
      ReadCase{"", {}},
      ReadCase{" \r\n\t", {}},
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
      {"1G", true, 0x1, 'G'},         {"12G", true, 0x12, 'G'}, {"0 ", true, 0x0, ' '},
      {"0\n", true, 0x0, '\n'},       {"0x1-", true, 0x1, '-'}, {"-0A", true, 0, 'A'},
      {"-0x", false, 0, EOF},         {"0x\r", false, 0, '\r'}, {"0xG", false, 0, 'G'},
      {" -Z", false, 0, 'Z'},         {"\xFF", false, 0, 0xFF}, {"  ", false, 0, EOF},
      {"-F0", true, 0xFFFFFFF1, '0'}, {"-0", true, 0, EOF},     {"0", true, 0, EOF},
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

// The whole reading as the loader and the kit tool do it: the values, and
// why and where it stopped, the same whether the place is asked for or not.
struct StopCase {
  const char* text;
  std::vector<std::uint8_t> bytes;
  ReadingStop stop;
  long offset;
};

const char* StopName(ReadingStop stop) {
  switch (stop) {
    case ReadingStop::EndOfText:
      return "end of text";
    case ReadingStop::NotAValue:
      return "not a value";
    case ReadingStop::TooManyValues:
      return "too many values";
  }
  return "?";
}

// Reads the case's stream once with the place asked for and once without.
template <typename OpenStream>
void ExpectReading(const StopCase& c, const std::string& label, OpenStream open) {
  for (const bool wantOffset : {true, false}) {
    SCOPED_TRACE(label + (wantOffset ? ", with the place" : ", without the place"));
    std::FILE* file = open();
    ASSERT_NE(file, nullptr);
    auto image = std::make_unique<KitImage>();
    const KitReading reading = ReadKitValues(file, *image, wantOffset);
    std::fclose(file);
    EXPECT_EQ(std::vector<std::uint8_t>(image->bytes, image->bytes + image->count), c.bytes);
    EXPECT_STREQ(StopName(reading.stop), StopName(c.stop));
    EXPECT_EQ(reading.stopOffset, wantOffset ? c.offset : -1);
  }
}

TEST(ReadKitValuesTest, TellsTheEndOfTheTextFromAPlaceWithNoValue) {
  const StopCase cases[] = {
      {"", {}, ReadingStop::EndOfText, -1},
      {" \r\n\t", {}, ReadingStop::EndOfText, -1},
      {"0A 1B  \r\n", {0x0A, 0x1B}, ReadingStop::EndOfText, -1},
      {"-FF", {0xF1, 0x0F}, ReadingStop::EndOfText, -1},
      {"12 G4", {0x12}, ReadingStop::NotAValue, 3},
      {"5 - 3", {0x05}, ReadingStop::NotAValue, 2},
      // A lone sign or prefix at the very end is a stop, not the end.
      {"1 +", {0x01}, ReadingStop::NotAValue, 2},
      {"0A 0x", {0x0A}, ReadingStop::NotAValue, 3},
      {"-0x", {}, ReadingStop::NotAValue, 0},
      {"0A\r\n  -", {0x0A}, ReadingStop::NotAValue, 6},
      {"0x 1F", {}, ReadingStop::NotAValue, 0},
      // The place right behind a value, whether the byte was pushed back or
      // never looked at.
      {"1G", {0x01}, ReadingStop::NotAValue, 1},
      {"-1-", {0xFF}, ReadingStop::NotAValue, 2},
      {"0A1BZ", {0x0A, 0x1B}, ReadingStop::NotAValue, 4},
      {"00x1", {0x00}, ReadingStop::NotAValue, 2},
      {"\xEF\xBB\xBF"
       "0A",
       {},
       ReadingStop::NotAValue,
       0},
  };
  for (const StopCase& c : cases) {
    ExpectReading(c, std::string("\"") + c.text + '"', [&] { return StreamOf(c.text); });
  }
}

// With the count full, one more value is refused, but what cannot be a value
// stops the reading as anywhere else.
TEST(ReadKitValuesTest, AfterTheLastValueTheCountHolds) {
  std::string full;
  for (int i = 0; i < 65535; ++i) full += "5A ";
  const std::vector<std::uint8_t> bytes(65535, 0x5A);
  const StopCase cases[] = {
      {"", bytes, ReadingStop::EndOfText, -1},
      {" \r\n", bytes, ReadingStop::EndOfText, -1},
      {"00", bytes, ReadingStop::TooManyValues, -1},
      {"G", bytes, ReadingStop::NotAValue, static_cast<long>(full.size())},
      {"-", bytes, ReadingStop::NotAValue, static_cast<long>(full.size())},
  };
  for (const StopCase& c : cases) {
    ExpectReading(c, std::string("65535 values, then \"") + c.text + '"',
                  [&] { return StreamOf(full + c.text); });
  }
}

// A stream that yields its text and then fails every read.
struct FailingText {
  std::string text;
  std::size_t at = 0;
};

ssize_t ReadThenFail(void* cookie, char* buffer, std::size_t size) {
  auto* source = static_cast<FailingText*>(cookie);
  if (source->at == source->text.size()) return -1;
  const std::size_t n = std::min(size, source->text.size() - source->at);
  std::memcpy(buffer, source->text.data() + source->at, n);
  source->at += n;
  return static_cast<ssize_t>(n);
}

// A read error is the end of the text, even right after a sign or prefix.
TEST(ReadKitValuesTest, AReadErrorEndsTheText) {
  const StopCase cases[] = {
      {"", {}, ReadingStop::EndOfText, -1},
      {"0A 1B", {0x0A, 0x1B}, ReadingStop::EndOfText, -1},
      {"0A 1", {0x0A, 0x01}, ReadingStop::EndOfText, -1},
      {"0A -", {0x0A}, ReadingStop::EndOfText, -1},
      {"0A 0x", {0x0A}, ReadingStop::EndOfText, -1},
  };
  for (const StopCase& c : cases) {
    FailingText source;
    ExpectReading(c, std::string("\"") + c.text + "\", then a read error", [&] {
      source = FailingText{c.text};
      return fopencookie(&source, "rb", cookie_io_functions_t{ReadThenFail, nullptr, nullptr, nullptr});
    });
    EXPECT_EQ(source.at, source.text.size()) << "the text was not read to its end";
  }
}

}  // namespace
