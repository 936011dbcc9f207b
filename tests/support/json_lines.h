// A strict reader of the updater's log: JSON Lines whose lines are objects.
// Each object's fields are kept flat, a string by its unescaped text and any
// other value by its JSON text, so a test can compare them directly.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using JsonObject = std::map<std::string, std::string>;

// One line as an object, or nothing when it is not exactly one valid JSON
// object (strings must be valid UTF-8 with proper escapes).
std::optional<JsonObject> ParseJsonObject(const std::string& line);

struct JsonLines {
  std::vector<JsonObject> objects;
  std::string fault;  // empty when every line parsed and the text ends in a line feed
};
JsonLines ParseJsonLines(const std::string& text);

}  // namespace testsupport
