#pragma once

#include "security/transfer/Executor.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

namespace vc::testing {

// An executor on a virtual clock: nothing runs until the test says so, and advancing the clock
// fires due timers in order, so hour-long limits are checked in microseconds.
class ManualExecutor : public Executor {
public:
    void post(Task task) override;
    TimerHandle after(std::chrono::nanoseconds delay, Task task) override;
    bool isCurrent() const override { return true; }

    std::chrono::nanoseconds now() const;
    double nowSeconds() const;

    // Runs posted tasks (and what they post) until none is left; timers do not fire.
    void runUntilIdle();
    // Moves the clock forward, firing every timer due on the way at its own time.
    void advance(std::chrono::nanoseconds delta);
    void advanceSeconds(double seconds);
    // Timers not yet fired nor cancelled.
    std::size_t pendingTimerCount() const;

private:
    struct Timer {
        TimerHandle handle;
        Task task;
    };
    bool runOneReady();

    mutable std::mutex m_lock;
    std::deque<Task> m_ready;
    std::multimap<std::chrono::nanoseconds, Timer> m_timers; // ties keep insertion order
    std::chrono::nanoseconds m_now{0};
};

} // namespace vc::testing
