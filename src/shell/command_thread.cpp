#include "shell/command_thread.h"

#include <pthread.h>

namespace veldrane::shell {

CommandThread::CommandThread() : thread_([this] { loop(); }) {}

CommandThread::~CommandThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void CommandThread::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void CommandThread::loop() {
  pthread_setname_np(pthread_self(), "veldrane-cmd");
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

ThreadPerJob::~ThreadPerJob() {
  std::vector<Running> running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running.swap(running_);
  }
  for (auto& job : running) job.thread.join();
}

void ThreadPerJob::post(std::function<void()> job) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(running_, [](Running& running) {
    if (!running.ended->load()) return false;
    running.thread.join();
    return true;
  });
  running_.push_back({std::thread([job = std::move(job), ended] {
                        pthread_setname_np(pthread_self(), "veldrane-job");
                        job();
                        ended->store(true);
                      }),
                      ended});
}

}  // namespace veldrane::shell
