/*
 * Runs io_ on the task threads and, at shutdown, winds everything down in order.
 */
#include "runtime.h"

namespace brevora {

AsyncRuntime::AsyncRuntime(size_t task_threads, size_t blocking_threads, size_t transfer_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(blocking_threads), transfers_(transfer_threads) {
  for (size_t i = 0; i < task_threads; ++i) task_threads_.emplace_back([this] { io_.run(); });
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

void AsyncRuntime::shutdown() {
  // Set before the joins because transfers have no time limit; the pools end before io_, to which
  // their work posts results.
  stopping_ = true;
  transfers_.join();
  blocking_.join();
  guard_.reset();
  io_.stop();
  for (auto& thread : task_threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace brevora
