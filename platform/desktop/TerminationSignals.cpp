#include "platform/desktop/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace vc::desktop {

namespace {

// Read by the handler: an atomic that needs no lock is safe to touch from there.
std::atomic<int> g_writeEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// One signal as the handler writes it into the pipe. Far smaller than PIPE_BUF, so every write
// lands whole and the reader never sees half of one.
struct Arrival {
    qint32 signalNumber;
    qint32 sender;
};

// Only async-signal-safe work here. write() sets errno when the pipe is full, and the code the
// signal interrupted may be about to read errno: it gets its own value back.
void onSignal(int signalNumber, siginfo_t* info, void*)
{
    const int saved = errno;
    const int fd = g_writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        // A process sent it (kill, sigqueue, tgkill: codes up to 0); the kernel's own signals
        // carry no sender.
        const Arrival arrival{signalNumber, info && info->si_code <= 0 ? qint32(info->si_pid) : 0};
        // Nothing to do when the pipe is full: a quit is already pending.
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &arrival, sizeof arrival);
    }
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(const QList<int>& signalNumbers, QObject* parent)
    : QObject(parent), m_signals(signalNumbers)
{
    if (g_writeEnd.load() >= 0 || ::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_signals.clear();
        return;
    }
    g_writeEnd.store(m_pipe[1]);
    m_notifier = new QSocketNotifier(m_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    struct sigaction action {};
    action.sa_sigaction = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_SIGINFO;
    for (const int number : std::as_const(m_signals)) {
        struct sigaction previous {};
        ::sigaction(number, &action, &previous);
        m_previous.append(previous);
    }
}

TerminationSignals::~TerminationSignals()
{
    if (!m_notifier)
        return;
    for (qsizetype i = 0; i < m_signals.size(); ++i)
        ::sigaction(m_signals.at(i), &m_previous.at(i), nullptr);
    g_writeEnd.store(-1);
    // Unregistered before its descriptor goes.
    delete m_notifier;
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void TerminationSignals::readPipe()
{
    Arrival arrivals[64];
    for (;;) {
        const ssize_t got = ::read(m_pipe[0], arrivals, sizeof arrivals);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (ssize_t i = 0; i < got / ssize_t(sizeof(Arrival)); ++i)
            Q_EMIT received(arrivals[i].signalNumber, arrivals[i].sender);
    }
}

TerminationSignals* quitOnTerminationSignals(QCoreApplication& application)
{
    auto* signals = new TerminationSignals({SIGTERM, SIGINT, SIGHUP}, &application);
    QObject::connect(signals, &TerminationSignals::received, &application, &QCoreApplication::quit);
    return signals;
}

} // namespace vc::desktop
