// The operating system as the log names it: uname's system and release.
#include <sys/utsname.h>

#include <cstdio>

#include "platform/platform.h"

void DescribeOperatingSystem(char* into, std::size_t size) {
  if (size == 0) return;
  struct utsname name {};
  if (uname(&name) != 0) {
    std::snprintf(into, size, "unknown");
    return;
  }
  std::snprintf(into, size, "%s %s", name.sysname, name.release);
}
