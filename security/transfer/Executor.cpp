/*
 * Implements the shared cancel flag behind timer handles and the conversion from seconds to
 * nanoseconds.
 */
#include "security/transfer/Executor.h"

namespace vc {

TimerHandle TimerHandle::make()
{
    TimerHandle handle;
    // Copies of a handle share this flag.
    handle.m_cancelled = std::make_shared<std::atomic<bool>>(false);
    return handle;
}

void TimerHandle::cancel()
{
    if (m_cancelled)
        m_cancelled->store(true);
}

bool TimerHandle::isCancelled() const
{
    // A default-made handle has no flag and counts as cancelled.
    return !m_cancelled || m_cancelled->load();
}

Executor::~Executor() = default;

TimerHandle Executor::afterSeconds(double seconds, Task task)
{
    // Negative delays become zero; 1.5 becomes 1500000000 ns.
    const auto delay = std::chrono::round<std::chrono::nanoseconds>(
        std::chrono::duration<double>(seconds < 0 ? 0 : seconds));
    return after(delay, std::move(task));
}

} // namespace vc
