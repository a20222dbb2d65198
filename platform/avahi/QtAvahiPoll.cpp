#include "platform/avahi/QtAvahiPoll.h"

#include <avahi-common/timeval.h>

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

// The structs are opaque in Avahi's headers; the poll implementation defines them.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchEvent events = AvahiWatchEvent(0);
    AvahiWatchEvent lastEvents = AvahiWatchEvent(0);
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
};

struct AvahiTimeout {
    QTimer* timer = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
};

namespace vc::avahi {

namespace {

void applyEvents(AvahiWatch* watch)
{
    watch->read->setEnabled(watch->events & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR));
    watch->write->setEnabled(watch->events & AVAHI_WATCH_OUT);
}

void dispatch(AvahiWatch* watch, AvahiWatchEvent event)
{
    watch->lastEvents = event;
    // The callback may free the watch: nothing of it is touched afterwards.
    watch->callback(watch, watch->fd, event, watch->userdata);
}

AvahiWatch* watchNew(const AvahiPoll*, int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void* userdata)
{
    auto* watch = new AvahiWatch;
    watch->fd = fd;
    watch->events = events;
    watch->callback = callback;
    watch->userdata = userdata;
    watch->read = new QSocketNotifier(fd, QSocketNotifier::Read);
    watch->write = new QSocketNotifier(fd, QSocketNotifier::Write);
    QObject::connect(watch->read, &QSocketNotifier::activated, watch->read, [watch] { dispatch(watch, AVAHI_WATCH_IN); });
    QObject::connect(watch->write, &QSocketNotifier::activated, watch->write, [watch] { dispatch(watch, AVAHI_WATCH_OUT); });
    applyEvents(watch);
    return watch;
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent events)
{
    watch->events = events;
    applyEvents(watch);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch)
{
    return watch->lastEvents;
}

void watchFree(AvahiWatch* watch)
{
    // Freed from inside its own activation more often than not: a notifier must not be deleted
    // while it delivers, so it is disabled now and deleted by the event loop.
    watch->read->setEnabled(false);
    watch->write->setEnabled(false);
    watch->read->disconnect();
    watch->write->disconnect();
    watch->read->deleteLater();
    watch->write->deleteLater();
    delete watch;
}

void armTimeout(AvahiTimeout* timeout, const struct timeval* tv)
{
    if (!tv) {
        timeout->timer->stop();
        return;
    }
    // avahi_age is negative for a time in the future; round up so it never fires early.
    const AvahiUsec remaining = -avahi_age(tv);
    const qint64 msecs = remaining <= 0 ? 0 : (remaining + 999) / 1000;
    timeout->timer->start(int(std::min<qint64>(msecs, std::numeric_limits<int>::max())));
}

AvahiTimeout* timeoutNew(const AvahiPoll*, const struct timeval* tv, AvahiTimeoutCallback callback, void* userdata)
{
    auto* timeout = new AvahiTimeout;
    timeout->callback = callback;
    timeout->userdata = userdata;
    timeout->timer = new QTimer;
    timeout->timer->setSingleShot(true);
    timeout->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timeout->timer, &QTimer::timeout, timeout->timer,
                     [timeout] { timeout->callback(timeout, timeout->userdata); });
    armTimeout(timeout, tv);
    return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* tv)
{
    armTimeout(timeout, tv);
}

void timeoutFree(AvahiTimeout* timeout)
{
    timeout->timer->stop();
    timeout->timer->disconnect();
    timeout->timer->deleteLater();
    delete timeout;
}

} // namespace

QtAvahiPoll::QtAvahiPoll()
{
    m_poll.userdata = this;
    m_poll.watch_new = watchNew;
    m_poll.watch_update = watchUpdate;
    m_poll.watch_get_events = watchGetEvents;
    m_poll.watch_free = watchFree;
    m_poll.timeout_new = timeoutNew;
    m_poll.timeout_update = timeoutUpdate;
    m_poll.timeout_free = timeoutFree;
}

QtAvahiPoll::~QtAvahiPoll() = default;

} // namespace vc::avahi
