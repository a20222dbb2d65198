#pragma once

#include "security/transfer/Executor.h"

#include <QObject>
#include <QPointer>

namespace vc {

// The serial queue of one Qt thread: tasks run on the thread of the context object, in order.
// Timers are precise: a coarse timer may fire 5% early, and a 60-second limit must not.
class QtExecutor : public Executor {
public:
    explicit QtExecutor(QObject* context);

    void post(Task task) override;
    TimerHandle after(std::chrono::nanoseconds delay, Task task) override;
    bool isCurrent() const override;

    QObject* context() const { return m_context; }

private:
    QPointer<QObject> m_context;
};

} // namespace vc
