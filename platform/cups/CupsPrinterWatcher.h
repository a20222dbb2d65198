#pragma once

#include "platform/cups/CupsPrinters.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <functional>

namespace vc::cups {

// Keeps the printer list current by asking the scheduler on a worker every few seconds; the
// scheduler sends no change notices by itself, and polling also sees queues that stop and resume.
// Results arrive on the thread that owns the watcher.
class CupsPrinterWatcher : public QObject {
    Q_OBJECT
public:
    explicit CupsPrinterWatcher(QObject* parent = nullptr);
    ~CupsPrinterWatcher() override;

    // Polls at once and then every interval.
    void start(std::chrono::milliseconds interval = std::chrono::seconds(5));
    void stop();

    // The latest answer of the scheduler; nothing until one came.
    const std::optional<Catalog>& catalog() const { return m_catalog; }

    // Asks the scheduler now and calls done with its answer (also kept as catalog()).
    void refresh(std::function<void(const std::optional<Catalog>&)> done);

Q_SIGNALS:
    // What printers offer changed: one came or went, stopped or resumed, was renamed, or the
    // default moved. The first answer counts as a change.
    void changed();

private:
    void poll();
    void fetch(std::function<void(const std::optional<Catalog>&)> done);
    void take(const std::optional<Catalog>& catalog);

    QThreadPool m_pool;
    QTimer m_timer;
    std::optional<Catalog> m_catalog;
    bool m_answered = false;
    bool m_pollInFlight = false;
};

} // namespace vc::cups
