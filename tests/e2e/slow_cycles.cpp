// Put into the device program by the test of its stop: each peek into one of
// libjack's ring buffers first waits a few milliseconds, as a process thread
// the system has set aside would. RtMidi's JACK output peeks into its ring in
// every process cycle.
#include <dlfcn.h>
#include <unistd.h>

#include <cstddef>

extern "C" std::size_t jack_ringbuffer_peek(void* ring, char* into, std::size_t count) {
  using Peek = std::size_t (*)(void*, char*, std::size_t);
  static const Peek real = reinterpret_cast<Peek>(dlsym(RTLD_NEXT, "jack_ringbuffer_peek"));
  usleep(3000);
  return real(ring, into, count);
}
