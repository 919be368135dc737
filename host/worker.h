// The one thread on which long command bodies run, so that the window thread
// keeps drawing and answering while they work.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "host/call.h"

namespace host {

// Runs tasks one at a time, in the order they were handed in: a task handed
// in while another runs waits until that one has returned. The thread starts
// with the first task.
class Worker final : public BackgroundRunner {
 public:
  Worker() = default;
  ~Worker() override;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void run_in_background(Task task) override;

  // Raises the running task's stop request, drops the tasks that have not
  // begun and waits until the running one has returned. Tasks handed in
  // afterwards are dropped.
  void stop();

 private:
  void serve();

  std::mutex mutex_;
  // A plain condition variable with our own flag: the stop-token wait of
  // condition_variable_any could miss the stop's wake-up on MinGW and leave
  // stop() joining a thread that sleeps for good.
  std::condition_variable wake_;
  std::deque<Task> queue_;
  bool stopped_ = false;
  std::stop_source stop_;
  std::thread thread_;
};

}  // namespace host
