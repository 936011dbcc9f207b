#include "platform/midi_common/bounded_jobs.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace midi_layer {
namespace {

// The jobs of RunWithin now running, those left behind by their caller too.
struct Jobs {
  std::mutex mutex;
  std::condition_variable ended;
  unsigned running = 0;
};

// Never destroyed: a job left behind, or an interrupt, may still come to it
// once the exit has begun.
Jobs& TheJobs() {
  static Jobs* const jobs = new Jobs;
  return *jobs;
}

void EndOne(Jobs& jobs) {
  std::lock_guard<std::mutex> lock(jobs.mutex);
  if (--jobs.running == 0) jobs.ended.notify_all();
}

}  // namespace

bool RunWithin(std::chrono::milliseconds limit, std::function<void()> job) {
  struct Run {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
  };
  auto run = std::make_shared<Run>();
  Jobs& jobs = TheJobs();
  {
    std::lock_guard<std::mutex> lock(jobs.mutex);
    ++jobs.running;
  }
  try {
    std::thread([run, job = std::move(job), &jobs]() mutable {
      job();
      job = nullptr;  // what it captured goes with it
      EndOne(jobs);
      std::lock_guard<std::mutex> lock(run->mutex);
      run->done = true;
      run->finished.notify_all();
    }).detach();
  } catch (...) {
    EndOne(jobs);
    return false;  // no thread to be had
  }
  std::unique_lock<std::mutex> lock(run->mutex);
  return run->finished.wait_for(lock, limit, [&] { return run->done; });
}

bool WaitForJobsToEnd(std::chrono::milliseconds limit) {
  Jobs& jobs = TheJobs();
  std::unique_lock<std::mutex> lock(jobs.mutex);
  return jobs.ended.wait_for(lock, limit, [&] { return jobs.running == 0; });
}

}  // namespace midi_layer
