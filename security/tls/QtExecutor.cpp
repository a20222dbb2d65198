/*
 * Runs tasks through the event loop of the thread the context object lives in; once that object is
 * destroyed, new tasks are dropped silently.
 */
#include "security/tls/QtExecutor.h"

#include <QThread>
#include <QTimer>

namespace vc {

QtExecutor::QtExecutor(QObject* context) : m_context(context) {}

void QtExecutor::post(Task task)
{
    QObject* context = m_context;
    if (!context)
        return;
    QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

TimerHandle QtExecutor::after(std::chrono::nanoseconds delay, Task task)
{
    auto handle = TimerHandle::make();
    // Milliseconds rounded up, so that a timer never fires before its time.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(std::max(delay, std::chrono::nanoseconds(0)));
    // Cancelling does not stop the timer: the handle is looked at when it fires.
    auto fire = [handle, task = std::move(task)] {
        if (!handle.isCancelled())
            task();
    };
    // The timer is started on the context's own thread, so from another thread the delay counts
    // from when the posted task runs.
    auto schedule = [target = m_context, milliseconds, fire = std::move(fire)]() mutable {
        if (QObject* context = target)
            QTimer::singleShot(milliseconds, Qt::PreciseTimer, context, std::move(fire));
    };
    if (isCurrent())
        schedule();
    else
        post(std::move(schedule));
    return handle;
}

bool QtExecutor::isCurrent() const
{
    QObject* context = m_context;
    return context && context->thread() == QThread::currentThread();
}

} // namespace vc
