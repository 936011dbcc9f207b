// The end-to-end group's side of the harness (harness/jack_harness.h): how
// a run's output is compared at the group's server and cycle.
#pragma once

#include <string>

#include "harness/jack_harness.h"

namespace e2e {

// Whether a run's whole output, retries and all, is compared: on jackd at the
// short cycle. From 1,024 frames on, and on PipeWire, the group compares the
// verdict and the image, not each transmission on the way.
bool RetriesCompared();
// The output as compared at this run's cycle: all of it, or (see
// RetriesCompared) what comes before its first transmission and after its
// last, the transmissions and refusals between them one mark.
std::string AsCompared(const std::string& output);

}  // namespace e2e
