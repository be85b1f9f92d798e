/*
 * Checks that a Worker runs its tasks one at a time in the order given, that stop() ends the
 * running task and drops the waiting one, and that destruction waits for the task under way. Tasks
 * and tests meet through promises, and a task that polls its stop token stands for long work.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "worker.h"

namespace kf::keyferry {
namespace {

// Waits on the token the way a long task polls it.
void untilStopped(std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(Worker, RunsTasksOneAfterAnotherInOrder) {
    std::vector<int> order;
    std::mutex mu;
    std::promise<void> done;
    {
        Worker w;
        for (int i = 0; i < 5; ++i)
            w.run([&, i](std::stop_token) {
                std::lock_guard lock(mu);
                order.push_back(i);
            });
        w.run([&](std::stop_token) { done.set_value(); });
        // Leaving the block stops the worker, which could drop queued tasks, so the block waits
        // for the last one first.
        done.get_future().wait();
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(Worker, StopEndsTheRunningTaskAndDropsTheQueuedOnes) {
    Worker w;
    std::promise<void> started, ended;
    std::atomic<bool> queuedRan{false};
    w.run([&](std::stop_token stop) {
        started.set_value();
        untilStopped(stop);
        ended.set_value();
    });
    w.run([&](std::stop_token) { queuedRan = true; });
    // If stop() came before this task had begun, the task could be dropped while queued and ended
    // would never be set.
    started.get_future().wait();
    w.stop();
    ended.get_future().wait();
    // A task given after stop runs with a fresh token.
    std::promise<bool> fresh;
    w.run([&](std::stop_token stop) { fresh.set_value(stop.stop_requested()); });
    EXPECT_FALSE(fresh.get_future().get());
    EXPECT_FALSE(queuedRan);
}

TEST(Worker, DestructionStopsAndWaitsForTheRunningTask) {
    std::atomic<bool> finished{false};
    std::promise<void> started;
    {
        Worker w;
        w.run([&](std::stop_token stop) {
            started.set_value();
            untilStopped(stop);
            finished = true;
        });
        started.get_future().wait();
        EXPECT_FALSE(w.idle());
    }
    EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace kf::keyferry
