/*
 * Runs queued tasks one at a time on a thread of its own, in the order they came. The lock guards
 * the queue, the flags and the stop source, and is released while a task runs.
 */
#include "worker.h"

namespace kf::keyferry {

Worker::Worker() : thread_([this] { loop(); }) {}

Worker::~Worker() {
    {
        std::lock_guard lock(mu_);
        queue_.clear();
        current_.request_stop();
        quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void Worker::run(Task task) {
    {
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void Worker::stop() {
    std::lock_guard lock(mu_);
    queue_.clear();
    current_.request_stop();
}

bool Worker::idle() const {
    std::lock_guard lock(mu_);
    return !busy_ && queue_.empty();
}

void Worker::loop() {
    for (;;) {
        Task task;
        std::stop_token token;
        {
            std::unique_lock lock(mu_);
            busy_ = false;
            wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            if (quit_) return;
            task = std::move(queue_.front());
            queue_.pop_front();
            // A stop request cannot be taken back, so each task gets a new source; otherwise one
            // stop() would also cancel the tasks queued later.
            current_ = std::stop_source();
            token = current_.get_token();
            busy_ = true;
        }
        task(token);
    }
}

}  // namespace kf::keyferry
