#include "support/json_lines.h"

#include <cstdint>

namespace testsupport {

namespace {

class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  std::optional<JsonObject> Object() {
    JsonObject object;
    Space();
    if (!Take('{')) return std::nullopt;
    Space();
    if (Take('}')) return End(object);
    for (;;) {
      Space();
      std::string key;
      if (!String(key)) return std::nullopt;
      Space();
      if (!Take(':')) return std::nullopt;
      Space();
      std::string value;
      if (!Value(value)) return std::nullopt;
      if (!object.emplace(key, value).second) return std::nullopt;  // a key twice
      Space();
      if (Take('}')) return End(object);
      if (!Take(',')) return std::nullopt;
    }
  }

 private:
  std::optional<JsonObject> End(const JsonObject& object) {
    Space();
    if (at_ != text_.size()) return std::nullopt;
    return object;
  }
  bool Take(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void Space() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
  }
  bool Value(std::string& value) {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '"') return String(value);
    if (Take('[')) {
      Space();
      if (!Take(']')) {
        for (;;) {
          Space();
          std::string item;
          if (!Value(item)) return false;
          Space();
          if (Take(']')) break;
          if (!Take(',')) return false;
        }
      }
    } else if (Word("true") || Word("false") || Word("null")) {
    } else if (!Number()) {
      return false;
    }
    value = text_.substr(start, at_ - start);
    return true;
  }
  bool Word(const char* word) {
    const std::string w(word);
    if (text_.compare(at_, w.size(), w) != 0) return false;
    at_ += w.size();
    return true;
  }
  bool Digits() {
    const std::size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ != start;
  }
  bool Number() {
    Take('-');
    if (Take('0')) {
    } else if (!Digits()) {
      return false;
    }
    if (Take('.') && !Digits()) return false;
    if (Take('e') || Take('E')) {
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    return true;
  }
  bool String(std::string& out) {
    if (!Take('"')) return false;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out.push_back(e);
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          if (at_ + 4 > text_.size()) return false;
          std::uint32_t code = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            code <<= 4;
            if (h >= '0' && h <= '9')
              code |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
              code |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
              code |= static_cast<std::uint32_t>(h - 'A' + 10);
            else
              return false;
          }
          if (code >= 0xD800 && code <= 0xDFFF) return false;  // the log writes no surrogates
          if (code < 0x80) {
            out.push_back(static_cast<char>(code));
          } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | code >> 6));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
          } else {
            out.push_back(static_cast<char>(0xE0 | code >> 12));
            out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
          }
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  const std::string& text_;
  std::size_t at_ = 0;
};

// Whether text is valid UTF-8 throughout (JSON text must be).
bool ValidUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80                   ? 1
                         : (c >= 0xC2 && c <= 0xDF) ? 2
                         : (c >= 0xE0 && c <= 0xEF) ? 3
                         : (c >= 0xF0 && c <= 0xF4) ? 4
                                                    : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

std::optional<JsonObject> ParseJsonObject(const std::string& line) {
  if (!ValidUtf8(line)) return std::nullopt;
  return Reader(line).Object();
}

JsonLines ParseJsonLines(const std::string& text) {
  JsonLines lines;
  std::size_t start = 0;
  for (unsigned number = 1; start < text.size(); ++number) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.fault = "line " + std::to_string(number) + " has no line feed: " + text.substr(start);
      return lines;
    }
    const std::string line = text.substr(start, end - start);
    auto object = ParseJsonObject(line);
    if (!object) {
      lines.fault = "line " + std::to_string(number) + " is no JSON object: " + line;
      return lines;
    }
    lines.objects.push_back(*object);
    start = end + 1;
  }
  return lines;
}

}  // namespace testsupport
