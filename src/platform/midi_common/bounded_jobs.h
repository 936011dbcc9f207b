// Calls that may reach the MIDI system, each on a thread of its own with a
// bound on the wait: a hung JACK server never answers libjack's calls.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace midi_layer {

// Runs job on a thread of its own and waits for it at most limit; true when
// it finished in time. A job left behind runs on alone: all it uses must be
// its own (captured by value, shared or leaked).
bool RunWithin(std::chrono::milliseconds limit, std::function<void()> job);

// Making a client of the MIDI system.
inline constexpr std::chrono::milliseconds kOpenLimit{5000};
inline constexpr std::chrono::milliseconds kCloseLimit{3000};
// An open of a port: its connection and the wait for it to take effect (with
// RtMidi also a client and its port).
inline constexpr std::chrono::milliseconds kPortOpenLimit{10000};

// Waits, at most limit, until no job of RunWithin is running: no open or
// close is then half done. False when one still runs after limit.
bool WaitForJobsToEnd(std::chrono::milliseconds limit);

// Destroys object on a job of its own within kCloseLimit; false when that
// did not end in time, and the object then goes whenever its job ends.
template <typename T>
bool DestroyWithin(std::unique_ptr<T> object) {
  // The job holds the only reference, so the object goes on its thread.
  std::shared_ptr<T> only(std::move(object));
  return RunWithin(kCloseLimit, [only = std::move(only)]() mutable { only.reset(); });
}

}  // namespace midi_layer
