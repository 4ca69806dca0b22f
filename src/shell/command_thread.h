#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/channel.h"

namespace veldrane::shell {

// One thread that runs posted jobs one at a time, in the order they were posted. Synchronous
// commands run here so that a long body never holds up the window's event loop.
class CommandThread {
 public:
  CommandThread();
  ~CommandThread();  // runs every job already posted, then joins
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  // Any thread.
  void post(std::function<void()> job);

 private:
  using Job = std::function<void()>;
  explicit CommandThread(std::pair<Sender<Job>, Receiver<Job>> channel);
  static void loop(Receiver<Job> jobs);

  Sender<Job> jobs_;
  std::thread thread_;
};

// Runs each posted job on a thread of its own, so a job that waits long (on a slow server) never
// holds up a later one. The threads of ended jobs are joined when the next job is posted.
class ThreadPerJob {
 public:
  ThreadPerJob() = default;
  ~ThreadPerJob();  // joins every thread: make the jobs end first
  ThreadPerJob(const ThreadPerJob&) = delete;
  ThreadPerJob& operator=(const ThreadPerJob&) = delete;

  // Any thread.
  void post(std::function<void()> job);

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };

  std::mutex mutex_;
  std::vector<Running> running_;  // guarded by mutex_
};

}  // namespace veldrane::shell
