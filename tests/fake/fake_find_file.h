// A directory search whose entries a test names, in the order it yields
// them, whatever the pattern: the way the Windows search also yields an entry
// that matched only by its 8.3 short name ("KORVANEL_V1.kitold" for "*.kit").
// The files themselves, when opened, come from the current folder.
#pragma once

#include <string>
#include <vector>

namespace fake {

void SetSearchEntries(std::vector<std::string> names);
// The patterns searched for so far, and the searches still open.
const std::vector<std::string>& SearchPatterns();
int OpenSearches();

}  // namespace fake
