/*
 * Keeps posted tasks in a queue and delayed ones in a map ordered by due time, and runs both on
 * the thread that calls runUntilIdle or advance. The virtual clock m_now moves only in advance,
 * which drains the queue before the first timer, after each timer and at the end. One mutex guards
 * queue, map and clock; it is released before a task runs, so a task may itself post or set
 * timers.
 */
#include "security/transfer/testing/ManualExecutor.h"

namespace vc::testing {

void ManualExecutor::post(Task task)
{
    std::lock_guard guard(m_lock);
    m_ready.push_back(std::move(task));
}

TimerHandle ManualExecutor::after(std::chrono::nanoseconds delay, Task task)
{
    auto handle = TimerHandle::make();
    std::lock_guard guard(m_lock);
    // A negative delay counts as zero, so a new timer is never due before the current virtual
    // time.
    m_timers.emplace(m_now + std::max(delay, std::chrono::nanoseconds(0)), Timer{handle, std::move(task)});
    return handle;
}

std::chrono::nanoseconds ManualExecutor::now() const
{
    std::lock_guard guard(m_lock);
    return m_now;
}

double ManualExecutor::nowSeconds() const
{
    return std::chrono::duration<double>(now()).count();
}

bool ManualExecutor::runOneReady()
{
    Task task;
    {
        std::lock_guard guard(m_lock);
        if (m_ready.empty())
            return false;
        task = std::move(m_ready.front());
        m_ready.pop_front();
    }
    task();
    return true;
}

void ManualExecutor::runUntilIdle()
{
    while (runOneReady()) {
    }
}

void ManualExecutor::advance(std::chrono::nanoseconds delta)
{
    runUntilIdle();
    std::chrono::nanoseconds target;
    {
        std::lock_guard guard(m_lock);
        target = m_now + delta;
    }
    for (;;) {
        Timer timer;
        {
            std::lock_guard guard(m_lock);
            auto next = m_timers.begin();
            if (next == m_timers.end() || next->first > target)
                break;
            // The clock stands at the due time while the timer runs: in a 10 s advance from zero,
            // a timer at 3 s that sets another 4 s ahead sees it fire at 7 s in the same call.
            m_now = next->first;
            timer = std::move(next->second);
            m_timers.erase(next);
        }
        if (!timer.handle.isCancelled())
            timer.task();
        runUntilIdle();
    }
    {
        std::lock_guard guard(m_lock);
        m_now = target;
    }
    runUntilIdle();
}

void ManualExecutor::advanceSeconds(double seconds)
{
    advance(std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
}

std::size_t ManualExecutor::pendingTimerCount() const
{
    std::lock_guard guard(m_lock);
    std::size_t count = 0;
    for (const auto& [due, timer] : m_timers)
        count += timer.handle.isCancelled() ? 0 : 1;
    return count;
}

} // namespace vc::testing
