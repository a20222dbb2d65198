#include "security/transfer/Prefaulter.h"

#include <algorithm>

#include <sys/mman.h>
#include <unistd.h>

namespace vc {

Prefaulter::Prefaulter(std::uint8_t* data, std::size_t size, std::size_t window)
    : m_data(data), m_size(size), m_window(window), m_thread([this] { run(); })
{
}

Prefaulter::~Prefaulter()
{
    {
        std::lock_guard guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void Prefaulter::filled(std::size_t upTo)
{
    {
        std::lock_guard guard(m_lock);
        if (upTo <= m_filled)
            return;
        m_filled = upTo;
    }
    m_wake.notify_one();
}

std::size_t Prefaulter::faulted() const
{
    std::lock_guard guard(m_lock);
    return m_faulted;
}

void Prefaulter::run()
{
    const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    std::unique_lock guard(m_lock);
    while (true) {
        m_wake.wait(guard, [&] {
            return m_stop || (m_filled > 0 && m_faulted < std::min(m_size, m_filled + m_window));
        });
        if (m_stop)
            return;
        const std::size_t from = std::max(m_faulted, m_filled);
        const std::size_t to = std::min({m_size, m_filled + m_window, from + step});
        guard.unlock();
        // Whole pages only: madvise wants an aligned start, and a page shared with bytes outside
        // the range is faulted by whoever touches it first.
        const auto begin = (reinterpret_cast<std::uintptr_t>(m_data) + from + pageSize - 1) & ~(pageSize - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(m_data) + to) & ~(pageSize - 1);
        bool refused = false;
        if (end > begin)
            refused = ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE) != 0;
        guard.lock();
        // Refused (a kernel without it, or memory short): leave the faults to the filler.
        m_faulted = refused ? m_size : std::max(m_faulted, to);
    }
}

} // namespace vc
