#pragma once

#include <QHash>
#include <QHostAddress>

#include <memory>

namespace vc::net {

// How many connections a service serves at once: in all, and from any one peer address, so that
// one device on the network cannot take every place and lock the others out. A connection holds
// its slot for as long as it is served; the slot frees its place when it goes. Every call must
// come from one thread (the service's).
class ConnectionSlots {
    struct Places {
        int total = 0;
        int perAddress = 0;
        int inUse = 0;
        QHash<QHostAddress, int> byAddress;
    };

public:
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot();

        // False for the empty slot of a refused connection, and once released.
        explicit operator bool() const { return m_taken; }
        void release();

    private:
        friend class ConnectionSlots;
        Slot(std::weak_ptr<Places> places, QHostAddress peer);

        std::weak_ptr<Places> m_places;
        QHostAddress m_peer;
        bool m_taken = false;
    };

    // At most total connections at once, at most perAddress of them from one address.
    ConnectionSlots(int total, int perAddress);

    // A place for a new connection from the peer, or an empty slot when every place is taken
    // (isFull()) or the peer already holds its share.
    Slot take(const QHostAddress& peer);

    bool isFull() const;
    int inUse() const;
    int inUse(const QHostAddress& peer) const;

private:
    std::shared_ptr<Places> m_places;
};

} // namespace vc::net
