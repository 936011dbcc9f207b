// Whole runs of the updater inside the test process: the real UpdaterMain in
// a folder of its own, against the fake MIDI system, standard output captured.
#pragma once

#include <filesystem>

#include "support/run_result.h"

namespace inproc {

// Runs UpdaterMain, without arguments, with the folder as the current directory.
testsupport::RunResult RunUpdaterMain(const std::filesystem::path& folder);

}  // namespace inproc
