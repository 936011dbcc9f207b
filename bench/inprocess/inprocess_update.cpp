// One whole update in one process: the updater's own run (UpdaterMain, its
// real pauses) against the substitute device through the loopback, in the
// folder that holds the kit. The device answers at once unless told otherwise.
//
//   korvanel-bench-inprocess --folder=DIR --report=FILE [--image-out=FILE] [--reply-delay=MS]
//
// The report gives, on the monotonic clock, when the first update request
// reached the device and when its last reply was handed over, and the mean
// time from a message to its reply's callback; the updater's output goes to
// standard output as usual.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "driver/update_main.h"
#include "loopback_midi.h"
#include "shared/model_config.h"

int main(int argc, char** argv) {
  std::string folder, report, imageOut;
  unsigned replyDelay = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--folder=", 0) == 0)
      folder = arg.substr(9);
    else if (arg.rfind("--report=", 0) == 0)
      report = arg.substr(9);
    else if (arg.rfind("--image-out=", 0) == 0)
      imageOut = arg.substr(12);
    else if (arg.rfind("--reply-delay=", 0) == 0)
      replyDelay = static_cast<unsigned>(std::atoi(arg.c_str() + 14));
    else {
      std::fprintf(stderr, "korvanel-bench-inprocess: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (folder.empty() || report.empty() || chdir(folder.c_str()) != 0) {
    std::fprintf(
        stderr,
        "usage: korvanel-bench-inprocess --folder=DIR --report=FILE [--image-out=FILE] [--reply-delay=MS]\n");
    return 2;
  }

  device::Config config;
  config.modelCode = kModelCode;
  config.updateRequest.assign(kUpdateRequest, kUpdateRequest + sizeof kUpdateRequest);
  config.replyDelayMs = replyDelay;
  loopback::Attach(config);

  char name[] = "korvanel-update";
  char* args[] = {name, nullptr};
  const int status = UpdaterMain(1, args, nullptr);
  std::fflush(stdout);

  const loopback::Figures figures = loopback::Measured();
  std::FILE* file = std::fopen(report.c_str(), "w");
  if (file == nullptr) return 2;
  std::fprintf(file, "first_request_ns=%lld\nlast_reply_ns=%lld\nreplies=%llu\nrt_mean_ms=%.4f\n",
               static_cast<long long>(figures.firstRequestNs), static_cast<long long>(figures.lastReplyNs),
               static_cast<unsigned long long>(figures.replies), figures.meanRoundTripMs);
  std::fclose(file);
  if (!imageOut.empty()) {
    const auto image = loopback::AcceptedImage();
    std::ofstream(imageOut, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  return status;
}
