#include "shell/command_thread.h"

#include <pthread.h>

namespace veldrane::shell {

CommandThread::CommandThread() : CommandThread(make_channel<Job>()) {}

CommandThread::CommandThread(std::pair<Sender<Job>, Receiver<Job>> channel)
    : jobs_(std::move(channel.first)), thread_(loop, std::move(channel.second)) {}

// Closing the sending end lets the thread run what is queued and then end.
CommandThread::~CommandThread() {
  jobs_.close();
  thread_.join();
}

// The channel's sender may be used from several threads at once: each send takes the channel's lock.
void CommandThread::post(std::function<void()> job) { jobs_.send(std::move(job)); }

void CommandThread::loop(Receiver<Job> jobs) {
  pthread_setname_np(pthread_self(), "veldrane-cmd");
  while (auto job = jobs.receive()) (*job)();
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
