// Every schedule of the module's replies that the fault model allows, at
// small scope: kits of a few one- and two-chunk records, faults up to a
// bound, each moment on a grid of one poll. Each schedule is a real update
// in-process (the fake MIDI system on its virtual clock, the substitute
// device behind it); none may end in a success the device does not bear
// out, and none may run past the protocol's waits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/substitute_device.h"

namespace checker {

enum class Kind : std::uint8_t {
  Slow,     // the module's reply to a transmission comes `value` polls after its last chunk
  Lost,     // the module's reply never comes
  Refused,  // the module answers status `value` instead of an acceptance
  Copy,     // the reply comes twice, the copy `value` polls after it
  Unasked,  // an acceptance no one asked for, `value` polls after the last chunk
};

struct Fault {
  Kind kind;
  unsigned transmission;  // from 1, over the whole transfer
  unsigned value;
};

struct Bound {
  std::vector<std::vector<std::size_t>> kits;
  unsigned faults = 2;                  // at most this many per schedule
  std::vector<unsigned> baseDelays{2};  // polls a prompt module takes to answer
  std::vector<unsigned> delays;         // Slow: on the grid, within the wait and past it
  std::vector<unsigned> copyDelays;     // Copy: within the doubling window
  std::vector<unsigned> unaskedDelays;  // Unasked: within its window
  std::vector<std::uint8_t> statuses{0x20, 0x24};
};

// The bound the test command runs, and the one scripts/soak runs.
Bound SmallBound();
// Four faults over kits of two and three one-chunk records, one status;
// four over kits of one to three records of one and two chunks, on a
// shorter grid than the small bound's.
Bound MediumBound();
Bound FullBound();

// Inside the model a stand-in (a copy, an unasked acceptance, or a reply past
// its wait, which a later wait takes) never comes in a run where a reply of
// the module's is lost, nor a copy or an unasked acceptance in one with a
// reply past its wait: together they look exactly like a run where nothing
// went wrong.
bool InsideModel(const std::vector<Fault>& faults, unsigned waitPolls);

device::Config ConfigOf(unsigned baseDelay, const std::vector<Fault>& faults);

struct Verdict {
  bool success = false;
  bool trueVerdict = true;  // a success borne out by the device, or any failure
  bool withinWaits = true;  // the run ended within what the protocol's waits add up to
  unsigned transmissions = 0;
  std::string out;
};

Verdict Run(const std::vector<std::size_t>& sizes, unsigned baseDelay, const std::vector<Fault>& faults);

struct Tally {
  std::uint64_t schedules = 0, insideModel = 0, successes = 0, failures = 0;
  std::uint64_t falseSuccesses = 0, pastWaits = 0;
  std::string firstCounterexample;  // a matrix row, ready to paste
  // The first counterexample of each shape (the kinds of its faults and
  // the kit's records), up to a dozen.
  std::vector<std::string> shapes;
};

// Walks every schedule of the bound (shard k of n: the schedules whose
// first fault, in the walk's order, falls to it) and tallies the verdicts.
Tally Check(const Bound& bound, unsigned shard = 0, unsigned shards = 1);

// The schedule as a row of the fault matrix, with the steps the run printed.
std::string MatrixRow(const std::vector<std::size_t>& sizes, unsigned baseDelay,
                      const std::vector<Fault>& faults, const Verdict& verdict);

}  // namespace checker
