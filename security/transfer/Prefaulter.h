#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vc {

// Faults the pages of a large buffer in on a thread of its own, a window ahead of where the
// buffer is being filled: the kernel zeroes every fresh page it hands out, and that work then
// runs beside the filling instead of inside it. Faulting writes nothing, so it is harmless where
// it overlaps bytes already filled. It never runs more than the window ahead of the filler, and
// not at all before the first byte, so a buffer that is reserved but never filled costs nothing.
// Where the system cannot fault pages in on request, it does nothing and the filling faults them
// as it goes.
class Prefaulter {
public:
    Prefaulter(std::uint8_t* data, std::size_t size, std::size_t window);
    // Stops the thread and waits for it: at most one step it had begun.
    ~Prefaulter();
    Prefaulter(const Prefaulter&) = delete;
    Prefaulter& operator=(const Prefaulter&) = delete;

    // The filler has written everything before this offset.
    void filled(std::size_t upTo);
    // How far the pages are in; for tests.
    std::size_t faulted() const;

    // The step of one request; a huge page, so that each is one fault where huge pages are on.
    static constexpr std::size_t step = 2 << 20;

private:
    void run();

    std::uint8_t* const m_data;
    const std::size_t m_size;
    const std::size_t m_window;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::size_t m_filled = 0;
    std::size_t m_faulted = 0;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace vc
