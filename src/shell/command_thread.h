#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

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
  void loop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool stopping_ = false;                  // guarded by mutex_
  std::thread thread_;
};

}  // namespace veldrane::shell
