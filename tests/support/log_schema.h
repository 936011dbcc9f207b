// The log's schema as docs/log.md tables it, read from the document itself,
// and a check of a log's lines against it, so that the document and the
// program cannot drift apart.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/json_lines.h"

namespace testsupport {

struct LogFieldRule {
  std::string type;  // integer, seconds, boolean, text, status, utc, sha256, or "one of A, B"
  bool always = false;
};
// By event, then field; "*" holds the fields of every event.
using LogSchema = std::map<std::string, std::map<std::string, LogFieldRule>>;

// The table of docs/log.md; faults (a malformed row, a field listed twice) go
// into faults.
LogSchema ReadLogSchema(std::string& faults);

// Whether the value, as ParseJsonLines keeps it, is of the type named.
bool OfLogType(const std::string& type, const std::string& value);

// Every line a listed event, each of its fields listed and of its type, each
// field listed as always there present: what is wrong, one line each.
std::string LogSchemaFaults(const LogSchema& schema, const std::vector<JsonObject>& lines);

}  // namespace testsupport
