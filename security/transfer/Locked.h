#pragma once

#include <mutex>
#include <utility>

namespace vc {

// A value guarded by a lock: the operations use it to set a flag and learn whether it was
// already set in one step, so that exactly one of several racing events decides an outcome.
template <typename T>
class Locked {
public:
    explicit Locked(T value = T{}) : m_value(std::move(value)) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    T value() const
    {
        std::lock_guard guard(m_lock);
        return m_value;
    }
    void setValue(T value)
    {
        std::lock_guard guard(m_lock);
        m_value = std::move(value);
    }
    // Stores the new value and answers the old one, in one locked step.
    T exchange(T value)
    {
        std::lock_guard guard(m_lock);
        return std::exchange(m_value, std::move(value));
    }
    template <typename F>
    auto withLock(F&& body)
    {
        std::lock_guard guard(m_lock);
        return std::forward<F>(body)(m_value);
    }

private:
    mutable std::mutex m_lock;
    T m_value;
};

} // namespace vc
