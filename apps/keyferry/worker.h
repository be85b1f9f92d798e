#pragma once
// The one background thread a page owns. Tasks run one after another, in
// the order given; each gets a stop token that stop() and the destructor
// trigger. The destructor joins, so a page that owns a Worker outlives every
// task it started: no task is ever left running after its page is gone.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace kf::keyferry {

class Worker {
  public:
    using Task = std::function<void(std::stop_token)>;

    Worker();
    // Stops the running task, drops the queued ones and joins.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Safe from any thread.
    void run(Task task);
    // Asks the running task to stop and drops the queued ones.
    void stop();
    // Nothing running and nothing queued.
    bool idle() const;

  private:
    void loop();

    mutable std::mutex mu_;
    // A plain condition variable and a flag under the lock: a wait that
    // takes a stop token can miss its wake-up in some standard libraries.
    std::condition_variable wake_;
    std::deque<Task> queue_;
    std::stop_source current_;  // the running task's
    bool busy_ = false;
    bool quit_ = false;
    std::thread thread_;  // last: started after the state it reads exists
};

}  // namespace kf::keyferry
