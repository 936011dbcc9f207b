#include "support/in_process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "driver/update_main.h"
#include "fake/fake_midi.h"

namespace fake {

RunResult RunUpdater(const TempFolder& folder) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());

  std::fflush(stdout);
  const std::string capture = (folder.path() / ".stdout").string();
  const int saved = dup(STDOUT_FILENO);
  const int target = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(target, STDOUT_FILENO);
  close(target);

  char name[] = "korvanel-update";
  char* argv[] = {name, nullptr};
  char* envp[] = {nullptr};
  const int status = UpdaterMain(1, argv, envp);

  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::filesystem::current_path(previous);

  std::ifstream in(capture, std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(capture);
  return {out, status};
}

void AttachDevice(device::SubstituteDevice& device) {
  SetPeer([&device](const std::uint8_t* message, std::size_t length) { return device.Receive(message, length); });
  SetPendingOnStart(device.Start());
}

}  // namespace fake
