// Put into the device program by the test of its stop: each process cycle
// is held up for a few milliseconds, as on a process thread the system has
// set aside. The cycle asks libjack for the buffers of its two ports.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>

extern "C" void* jack_port_get_buffer(void* port, std::uint32_t frames) {
  using Get = void* (*)(void*, std::uint32_t);
  static const Get real = reinterpret_cast<Get>(dlsym(RTLD_NEXT, "jack_port_get_buffer"));
  usleep(1500);
  return real(port, frames);
}
