#include "platform/cups/CupsPrinterWatcher.h"

#include <QMetaObject>

namespace vc::cups {

namespace {

// The parts of a catalog that decide what is offered; printer-state flips between idle and
// processing with every job and must not rebuild the advertisement.
bool sameOffer(const std::optional<Catalog>& a, const std::optional<Catalog>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    if (a->defaultPrinter != b->defaultPrinter || a->printers.size() != b->printers.size())
        return false;
    for (qsizetype i = 0; i < a->printers.size(); ++i) {
        const auto& x = a->printers[i];
        const auto& y = b->printers[i];
        if (x.name != y.name || x.info != y.info || x.stopped() != y.stopped() || x.fax != y.fax
            || x.isPrintTarget() != y.isPrintTarget())
            return false;
    }
    return true;
}

} // namespace

CupsPrinterWatcher::CupsPrinterWatcher(QObject* parent)
    : QObject(parent)
{
    // One worker: answers come back in the order the questions were asked.
    m_pool.setMaxThreadCount(1);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &CupsPrinterWatcher::poll);
}

CupsPrinterWatcher::~CupsPrinterWatcher()
{
    // Answers posted to this object after this point are dropped with it.
    m_pool.waitForDone();
}

void CupsPrinterWatcher::start(std::chrono::milliseconds interval)
{
    m_timer.start(interval);
    poll();
}

void CupsPrinterWatcher::stop() { m_timer.stop(); }

void CupsPrinterWatcher::refresh(std::function<void(const std::optional<Catalog>&)> done)
{
    fetch(std::move(done));
}

void CupsPrinterWatcher::poll()
{
    // A scheduler that answers slowly must not pile up requests.
    if (m_pollInFlight)
        return;
    m_pollInFlight = true;
    fetch([this](const std::optional<Catalog>&) { m_pollInFlight = false; });
}

void CupsPrinterWatcher::fetch(std::function<void(const std::optional<Catalog>&)> done)
{
    m_pool.start([this, done = std::move(done)] {
        std::optional<Catalog> catalog = fetchCatalog();
        QMetaObject::invokeMethod(
            this,
            [this, catalog = std::move(catalog), done] {
                take(catalog);
                if (done)
                    done(m_catalog);
            },
            Qt::QueuedConnection);
    });
}

void CupsPrinterWatcher::take(const std::optional<Catalog>& catalog)
{
    // A scheduler that is restarting or briefly unreachable must not make every printer vanish
    // from the advertisement: the last answer stands until a new one comes.
    if (!catalog)
        return;
    const bool first = !m_answered;
    m_answered = true;
    const bool differs = !sameOffer(m_catalog, catalog);
    m_catalog = catalog;
    if (first || differs)
        Q_EMIT changed();
}

} // namespace vc::cups
