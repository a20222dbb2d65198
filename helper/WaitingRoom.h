#pragma once

#include <QtGlobal>

#include <memory>

namespace vc {

// How much may wait for the user's answer at once. A device can make the helper keep every
// printout it sends until someone answers an alert or a dialog, each up to 256 MiB.
struct WaitingLimits {
    int printouts = 8;
    qint64 bytes = qint64(1) << 30;
};

// A printout's place among those that wait for the user's answer; given back when the last
// copy of it goes.
class WaitingPlace;

// The printouts that wait for the user's answer (a confirmation, the print dialog, a save
// panel), the one being answered included. Thread-safe: the secure receiver takes a place from
// its own thread before it tells the sender that its printout was accepted.
class WaitingRoom {
public:
    explicit WaitingRoom(WaitingLimits limits = {});
    ~WaitingRoom();
    WaitingRoom(const WaitingRoom&) = delete;
    WaitingRoom& operator=(const WaitingRoom&) = delete;

    // Applies to places taken from now on; places already held stay.
    void setLimits(WaitingLimits limits);

    // A place for a printout of that many bytes; nothing when the room holds the most
    // printouts it may, or the bytes would take it past its limit.
    std::shared_ptr<WaitingPlace> reserve(qint64 bytes);

    int printouts() const;
    qint64 bytes() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace vc
