#include "host/worker.h"

#include <utility>

namespace host {

Worker::~Worker() { stop(); }

void Worker::run_in_background(Task task) {
  std::lock_guard guard(mutex_);
  if (stopped_) return;
  queue_.push_back(std::move(task));
  if (!thread_.joinable()) {
    thread_ = std::jthread([this](std::stop_token stop) { serve(std::move(stop)); });
  }
  wake_.notify_one();
}

void Worker::stop() {
  std::deque<Task> dropped;
  {
    std::lock_guard guard(mutex_);
    stopped_ = true;
    dropped.swap(queue_);
  }
  // The dropped tasks hold their calls' answer channels; they go here, on the
  // stopping thread, unanswered: nobody is left to hear an answer.
  dropped.clear();
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void Worker::serve(std::stop_token stop) {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      if (!wake_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task(stop);
  }
}

}  // namespace host
