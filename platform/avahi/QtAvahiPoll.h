#pragma once

#include <avahi-common/watch.h>

namespace vc::avahi {

// Avahi's main-loop abstraction on the Qt event loop of the thread that creates it: watches
// become QSocketNotifiers, timeouts single-shot QTimers. Every Avahi object made with it must be
// used on that thread only, and freed before it.
class QtAvahiPoll {
public:
    QtAvahiPoll();
    ~QtAvahiPoll();
    QtAvahiPoll(const QtAvahiPoll&) = delete;
    QtAvahiPoll& operator=(const QtAvahiPoll&) = delete;

    const AvahiPoll* poll() const { return &m_poll; }

private:
    AvahiPoll m_poll{};
};

} // namespace vc::avahi
