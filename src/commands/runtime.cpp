#include "commands/runtime.h"

#define ASIO_STANDALONE
#include <asio.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>

namespace veldrane {

struct Runtime::Pools {
  Pools(std::size_t workers, std::size_t blocking)
      : worker_pool(std::max<std::size_t>(workers, 1)), blocking_pool(std::max<std::size_t>(blocking, 1)) {}

  asio::thread_pool worker_pool;
  asio::thread_pool blocking_pool;
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t pending_tasks = 0;  // guarded by mutex

  void finish_task() {
    std::lock_guard<std::mutex> lock(mutex);
    if (--pending_tasks == 0) idle.notify_all();
  }
};

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads)
    : pools_(std::make_unique<Pools>(worker_threads, blocking_threads)) {}

Runtime::~Runtime() {
  wait_idle();
  // Tasks wait for their own blocking jobs, so once the workers are done the blocking pool is too.
  pools_->worker_pool.join();
  pools_->blocking_pool.join();
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(pools_->mutex);
    ++pools_->pending_tasks;
  }
  Pools* pools = pools_.get();
  auto run = [pools, task = std::move(task)]() mutable {
    {
      // The task and what it captured are gone before wait_idle can return.
      auto local = std::move(task);
      // An exception leaving a handler would end the whole process from inside the pool.
      try {
        local();
      } catch (const std::exception& error) {
        std::fprintf(stderr, "task ended by an exception: %s\n", error.what());
      } catch (...) {
        std::fprintf(stderr, "task ended by an unknown exception\n");
      }
    }
    pools->finish_task();
  };
  try {
    asio::post(pools->worker_pool, std::move(run));
  } catch (...) {
    pools->finish_task();
    throw;
  }
}

void Runtime::wait_idle() {
  std::unique_lock<std::mutex> lock(pools_->mutex);
  pools_->idle.wait(lock, [this] { return pools_->pending_tasks == 0; });
}

void Runtime::post_blocking(std::function<void()> job) { asio::post(pools_->blocking_pool, std::move(job)); }

}  // namespace veldrane
