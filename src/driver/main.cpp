#include "driver/update_main.h"
#include "platform/platform.h"

int main(int argc, char** argv, char** envp) {
  OpenMissingStandardStreams();
  TakeSystemCommandLine(argc, argv);
  return UpdaterMain(argc, argv, envp);
}
