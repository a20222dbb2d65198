#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace vc {

// A pending timer. Cancelling is idempotent and may happen from any thread; a cancelled timer
// never runs its task.
class TimerHandle {
public:
    TimerHandle() = default;
    static TimerHandle make();

    void cancel();
    bool isCancelled() const;
    bool isValid() const { return m_cancelled != nullptr; }

private:
    std::shared_ptr<std::atomic<bool>> m_cancelled;
};

// The serial queue a connection and its operations run on: tasks run one at a time, in the
// order they were posted, and never inside the call that posted them.
class Executor {
public:
    using Task = std::function<void()>;

    virtual ~Executor();
    virtual void post(Task task) = 0;
    virtual TimerHandle after(std::chrono::nanoseconds delay, Task task) = 0;
    virtual bool isCurrent() const = 0;

    TimerHandle afterSeconds(double seconds, Task task);
};

} // namespace vc
