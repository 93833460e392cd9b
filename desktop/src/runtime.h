#pragma once
// The asynchronous run time of the program: tasks and timers on a few threads, a separate pool for
// work that blocks (runs of the command-line tool, starts of a local server), and one for requests
// to the local server, which have no time limit: a slow answer never holds up a run of the tool.
#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace brevora {

class AsyncRuntime {
 public:
  explicit AsyncRuntime(size_t task_threads = 2, size_t blocking_threads = 8, size_t transfer_threads = 8);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  asio::any_io_executor executor() { return io_.get_executor(); }

  template <typename Task>
  void spawn(Task task) {
    asio::post(io_, std::move(task));
  }

  // Runs work on the blocking pool and hands its result to done as a task.
  template <typename Work, typename Done>
  void spawn_blocking(Work work, Done done) {
    spawn_on(blocking_, std::move(work), std::move(done));
  }
  // The same on the pool of requests to the local server.
  template <typename Work, typename Done>
  void spawn_transfer(Work work, Done done) {
    spawn_on(transfers_, std::move(work), std::move(done));
  }
  // Set once shutting down has begun: transfers in flight give up on it.
  const std::atomic<bool>& stopping() const { return stopping_; }

  // Stops taking work and joins every thread.
  void shutdown();

 private:
  template <typename Work, typename Done>
  void spawn_on(asio::thread_pool& pool, Work work, Done done) {
    asio::post(pool, [this, work = std::move(work), done = std::move(done)]() mutable {
      auto result = work();
      asio::post(io_, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> task_threads_;
  asio::thread_pool blocking_;
  asio::thread_pool transfers_;
  std::atomic<bool> stopping_{false};
};

}  // namespace brevora
