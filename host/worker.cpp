#include "host/worker.h"

#include <utility>

namespace host {

Worker::~Worker() { stop(); }

void Worker::run_in_background(Task task) {
  std::lock_guard guard(mutex_);
  if (stopped_) return;
  queue_.push_back(std::move(task));
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { serve(); });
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
  stop_.request_stop();
  wake_.notify_all();
  // The dropped tasks hold their calls' answer channels; they go here, on the
  // stopping thread, unanswered: nobody is left to hear an answer.
  dropped.clear();
  if (thread_.joinable()) thread_.join();
}

void Worker::serve() {
  const std::stop_token stop = stop_.get_token();
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
      if (stopped_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task(stop);
  }
}

}  // namespace host
