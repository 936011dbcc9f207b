// Whole runs of the updater inside the test process: the real UpdaterMain in
// a folder of its own, against the fake MIDI system, standard output captured.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "harness/run_result.h"

namespace inproc {

// Runs UpdaterMain with the arguments (none by default) and the folder as the
// current directory; what it writes to the error stream is taken too.
testsupport::RunResult RunUpdaterMain(const std::filesystem::path& folder,
                                      const std::vector<std::string>& arguments = {});

}  // namespace inproc
