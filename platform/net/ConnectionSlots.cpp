/*
 * Counts connections in a Places record that ConnectionSlots owns and its slots reach through weak
 * pointers. take() raises the overall and the peer's count together; release(), called directly,
 * by the destructor or by a move assignment, lowers both once.
 */
#include "platform/net/ConnectionSlots.h"

#include <utility>

namespace vc::net {

ConnectionSlots::Slot::Slot(std::weak_ptr<Places> places, QHostAddress peer)
    : m_places(std::move(places)), m_peer(std::move(peer)), m_taken(true)
{
}

ConnectionSlots::Slot::Slot(Slot&& other) noexcept
    : m_places(std::move(other.m_places)), m_peer(std::move(other.m_peer)), m_taken(std::exchange(other.m_taken, false))
{
}

ConnectionSlots::Slot& ConnectionSlots::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other) {
        release();
        m_places = std::move(other.m_places);
        m_peer = std::move(other.m_peer);
        m_taken = std::exchange(other.m_taken, false);
    }
    return *this;
}

ConnectionSlots::Slot::~Slot()
{
    release();
}

void ConnectionSlots::Slot::release()
{
    // Clearing the flag first makes a second release() do nothing, which the destructor relies on.
    if (!std::exchange(m_taken, false))
        return;
    // A slot may outlive the slots it came from (a connection still finishing after its
    // service was restarted with new limits); then there is nothing to give back.
    const std::shared_ptr<Places> places = m_places.lock();
    if (!places)
        return;
    --places->inUse;
    const auto it = places->byAddress.find(m_peer);
    // An address leaves the hash with its last slot: a peer holding two goes from 2 to 1, then its
    // entry is erased, so past peers do not pile up.
    if (it != places->byAddress.end() && --it.value() <= 0)
        places->byAddress.erase(it);
}

ConnectionSlots::ConnectionSlots(int total, int perAddress) : m_places(std::make_shared<Places>())
{
    m_places->total = total;
    m_places->perAddress = perAddress;
}

ConnectionSlots::Slot ConnectionSlots::take(const QHostAddress& peer)
{
    if (isFull() || inUse(peer) >= m_places->perAddress)
        return Slot();
    ++m_places->inUse;
    ++m_places->byAddress[peer];
    return Slot(m_places, peer);
}

bool ConnectionSlots::isFull() const
{
    return m_places->inUse >= m_places->total;
}

int ConnectionSlots::inUse() const
{
    return m_places->inUse;
}

int ConnectionSlots::inUse(const QHostAddress& peer) const
{
    // value() does not insert, so asking about an unknown or refused peer adds no entry.
    return m_places->byAddress.value(peer, 0);
}

} // namespace vc::net
