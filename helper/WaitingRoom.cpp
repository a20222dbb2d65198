/*
 * Counts waiting printouts and their bytes in a State that the room and its places share, guarded
 * by one mutex. reserve checks and raises both figures under a single lock, so two threads cannot
 * both take the last place. The destructor of WaitingPlace subtracts what was added, which keeps
 * the totals equal to what is still held.
 */
#include "helper/WaitingRoom.h"

#include <mutex>

namespace vc {

struct WaitingRoom::State {
    mutable std::mutex mutex;
    WaitingLimits limits;
    int printouts = 0;
    qint64 bytes = 0;
};

// Holds the room's state, not the room: a place may outlive the print server that gave it
// (a payload still on its way to the main thread when the helper quits).
class WaitingPlace {
public:
    WaitingPlace(std::shared_ptr<WaitingRoom::State> state, qint64 bytes) : m_state(std::move(state)), m_bytes(bytes) {}
    ~WaitingPlace()
    {
        const std::lock_guard lock(m_state->mutex);
        --m_state->printouts;
        m_state->bytes -= m_bytes;
    }
    // A copy would give the same share back twice.
    WaitingPlace(const WaitingPlace&) = delete;
    WaitingPlace& operator=(const WaitingPlace&) = delete;

private:
    const std::shared_ptr<WaitingRoom::State> m_state;
    const qint64 m_bytes;
};

WaitingRoom::WaitingRoom(WaitingLimits limits) : m_state(std::make_shared<State>())
{
    m_state->limits = limits;
}

WaitingRoom::~WaitingRoom() = default;

void WaitingRoom::setLimits(WaitingLimits limits)
{
    const std::lock_guard lock(m_state->mutex);
    m_state->limits = limits;
}

std::shared_ptr<WaitingPlace> WaitingRoom::reserve(qint64 bytes)
{
    // A negative size would lower the total; counted as zero, it still takes up one printout.
    bytes = std::max<qint64>(bytes, 0);
    {
        const std::lock_guard lock(m_state->mutex);
        const WaitingLimits& limits = m_state->limits;
        // Subtracting from the limit avoids the overflow that adding a huge size could cause. With
        // a limit of 1000 and 700 held, 300 fits and 301 is refused.
        if (m_state->printouts >= limits.printouts || bytes > limits.bytes - m_state->bytes)
            return nullptr;
        ++m_state->printouts;
        m_state->bytes += bytes;
    }
    return std::make_shared<WaitingPlace>(m_state, bytes);
}

int WaitingRoom::printouts() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->printouts;
}

qint64 WaitingRoom::bytes() const
{
    const std::lock_guard lock(m_state->mutex);
    return m_state->bytes;
}

} // namespace vc
