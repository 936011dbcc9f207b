// What a piece of code in this process writes to standard output, taken at
// the descriptor, so C stdio and direct writes alike are caught byte for byte.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace testsupport {

// Runs f and returns what it printed; it prints nothing to the terminal.
std::string PrintedBy(const std::function<void()>& f);
// The same for another of the process's streams (stderr, say).
std::string WrittenBy(std::FILE* stream, const std::function<void()>& f);

}  // namespace testsupport
