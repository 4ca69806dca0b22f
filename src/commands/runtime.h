#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace veldrane {

// The async runtime: worker threads for task commands and a separate pool for their blocking
// jobs, so a long export never starves the tasks that only wait.
class Runtime {
 public:
  Runtime(std::size_t worker_threads, std::size_t blocking_threads);
  ~Runtime();  // waits for every queued task and job
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `task` on a worker thread.
  void spawn(std::function<void()> task);

  // Runs `job` on the blocking pool and waits for its result (called from a task).
  template <class F>
  auto run_blocking(F&& job) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto packaged = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
    auto future = packaged->get_future();
    post_blocking([packaged] { (*packaged)(); });
    return future.get();
  }

  // Blocks until every task spawned so far, and every job they started, has finished.
  void wait_idle();

 private:
  void post_blocking(std::function<void()> job);
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace veldrane
