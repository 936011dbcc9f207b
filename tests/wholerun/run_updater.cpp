#include "run_updater.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <sstream>

#ifndef KORVANEL_NATIVE_UPDATER
#define KORVANEL_NATIVE_UPDATER ""
#endif

UpdaterUnderTest UpdaterUnderTest::FromEnvironment() {
  UpdaterUnderTest updater;
  const char* binary = std::getenv("KORVANEL_UPDATER");
  updater.binary = (binary != nullptr && *binary != '\0') ? binary : KORVANEL_NATIVE_UPDATER;
  if (const char* runner = std::getenv("KORVANEL_RUNNER")) {
    std::istringstream words(runner);
    for (std::string word; words >> word;) updater.runner.push_back(word);
  }
  const char* crlf = std::getenv("KORVANEL_CRLF");
  updater.crlf = crlf != nullptr && std::string(crlf) == "1";
  return updater;
}

bool UpdaterUnderTest::UnderWine() const {
  for (const std::string& word : runner) {
    if (word.find("wine") != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> UpdaterUnderTest::Command(const std::vector<std::string>& arguments) const {
  std::vector<std::string> words = runner;
  words.push_back(binary);
  words.insert(words.end(), arguments.begin(), arguments.end());
  return words;
}

testsupport::ChildOptions UpdaterUnderTest::Options(const std::filesystem::path& folder) const {
  testsupport::ChildOptions options;
  options.folder = folder;
  // A sound server of another test must not lend this run a MIDI device, and
  // the runs going on beside it, each with a turn of its own, must not refuse
  // it as another update.
  static std::atomic<unsigned> runs{0};
  // An empty ALSA configuration has no sequencer: no MIDI system at all, on
  // every machine.
  options.environment = {{"JACK_NO_START_SERVER", "1"},
                         {"JACK_DEFAULT_SERVER", "korvanel-wholerun-no-server"},
                         {"ALSA_CONFIG_PATH", "/dev/null"},
                         {"KORVANEL_UPDATE_TURN",
                          "wholerun-" + std::to_string(getpid()) + "-" + std::to_string(runs.fetch_add(1))}};
  return options;
}

testsupport::RunResult RunUpdater(const UpdaterUnderTest& updater, const std::filesystem::path& folder,
                                  const std::vector<std::string>& arguments, std::chrono::seconds limit,
                                  testsupport::ChildOptions options) {
  const testsupport::ChildOptions own = updater.Options(folder);
  options.folder = own.folder;
  options.environment.insert(own.environment.begin(), own.environment.end());
  options.limit = limit;
  return testsupport::RunChild(updater.Command(arguments), options);
}
