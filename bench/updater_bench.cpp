// Speed of the parts of an update that scale with the kit: reading its text,
// walking its records, and turning records into chunk text.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/working_state.h"
#include "kit/kit_builder.h"
#include "kit/kit_file.h"
#include "kit/kit_record.h"
#include "midi/sysex_output.h"

namespace {

// The largest kit the updater takes: 65535 bytes, 257 records of 255.
std::vector<std::uint8_t> LargestImage() { return kit::MakeImage(std::vector<std::size_t>(257, 255), 1); }

WorkingState g_state;

void BM_LoadKitFile(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() / ("korvanel-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "KORVANEL.kit", std::ios::binary) << kit::ToKitText(LargestImage());
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(folder);
  // The stage prints its message each time: keep it out of the report.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int quiet = open("/dev/null", O_WRONLY);
  dup2(quiet, STDOUT_FILENO);
  for (auto _ : state) {
    std::memset(&g_state, 0, sizeof g_state);
    benchmark::DoNotOptimize(LoadKitFile(g_state.KitFileName, g_state.image, g_state.ModelCode));
  }
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(quiet);
  std::filesystem::current_path(previous);
  std::filesystem::remove_all(folder);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65535);
}
BENCHMARK(BM_LoadKitFile)->Unit(benchmark::kMillisecond);

void BM_ValidateKitImage(benchmark::State& state) {
  const auto image = LargestImage();
  std::memcpy(g_state.image.bytes, image.data(), image.size());
  g_state.image.count = static_cast<std::uint16_t>(image.size());
  for (auto _ : state) benchmark::DoNotOptimize(ValidateKitImage(g_state.image));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65535);
}
BENCHMARK(BM_ValidateKitImage);

void BM_ChunkText(benchmark::State& state) {
  const auto image = LargestImage();
  char text[46];
  for (auto _ : state) {
    for (std::size_t i = 0; i < image.size(); ++i) ByteToHex(image[i], text + 2 * (i % 23));
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 65535);
}
BENCHMARK(BM_ChunkText);

}  // namespace

BENCHMARK_MAIN();
