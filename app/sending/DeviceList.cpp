/*
 * Keeps the list of devices that can be printed to, with a check mark for each. Changes from the
 * two service browsers are gathered into one rebuild, while a change of the helper's preferences
 * rebuilds at once. A rebuild sorts the found instances by when they were first met, turns them
 * into rows, lays the user's own ticks over them and announces the result. Ticks live in memory
 * until storeChecks() writes them to the defaults.
 */
#include "app/sending/DeviceList.h"

#include "app/sending/PrintServiceList.h"
#include "app/sending/SecureSenderContext.h"
#include "app/sending/SecureServiceBrowser.h"
#include "platform/avahi/ServiceBrowser.h"
#include "support/HelperNotification.h"
#include "support/Identifiers.h"
#include "support/Log.h"
#include "support/UserDefaults.h"

#include <QTimer>

#include <algorithm>

namespace vc::sending {

namespace {
const QString kKnownServices = QStringLiteral("knownServices");

// A row as both of its stored keys name it.
QString tickKey(const PrintService& service)
{
    // Rows are made anew on each rebuild, so a tick is remembered by this key and not by row
    // number. It finds its row again only while both forms stay the same.
    return identifierFormKey(service) + QLatin1Char('\n') + nameFormKey(service);
}
} // namespace

DeviceList::DeviceList(UserDefaults& defaults, QObject* parent)
    : QObject(parent),
      m_defaults(defaults),
      m_helperDefaults(new UserDefaults(QString::fromLatin1(kHelperIdentifier), this)),
      m_browser(new avahi::ServiceBrowser(QStringLiteral("_vellumcast._tcp"), this)),
      m_helperWatcher(new HelperPreferencesWatcher(this))
{
    connect(m_browser, &avahi::ServiceBrowser::resolved, this, [this](const avahi::ResolvedService& service) {
        const QPair<QString, QString> key{service.name, service.domain};
        // An instance can be resolved more than once; only the first time gives it a place in the
        // order. Name and domain together identify it, so equal names in two domains are two
        // entries.
        if (!m_metOrder.contains(key)) {
            VC_LOG_INFO(QStringLiteral("Found: %1").arg(service.name));
            m_metOrder.append(key);
        }
        VC_LOG_DEBUG(QStringLiteral("Resolved: %1 - Domain: %2 - Host: %3 - Port: %4")
                         .arg(service.name, service.domain, service.hostName, QString::number(service.port)));
        coalesceUpdatePrintServices();
    });
    connect(m_browser, &avahi::ServiceBrowser::removed, this, [this](const avahi::ResolvedService& service) {
        VC_LOG_DEBUG(QStringLiteral("didRemoveService: %1").arg(service.name));
        // The order is not touched here: the rebuild drops the entries that the browser no longer
        // lists.
        coalesceUpdatePrintServices();
    });
    connect(m_browser, &avahi::ServiceBrowser::failed, this, [](const QString& error) {
        VC_LOG_ERROR(QStringLiteral("Browsing for devices failed: %1").arg(error));
    });
    connect(m_helperWatcher, &HelperPreferencesWatcher::preferencesUpdated, this, &DeviceList::updatePrintServices);
}

DeviceList::~DeviceList() = default;

void DeviceList::start()
{
    m_browser->start();
    SecureServiceBrowser& secure = SecureServiceBrowser::shared();
    secure.start();
    // The unique connection keeps a second start() from connecting the shared browser twice.
    connect(&secure, &SecureServiceBrowser::changed, this, &DeviceList::coalesceUpdatePrintServices, Qt::UniqueConnection);
}

void DeviceList::coalesceUpdatePrintServices()
{
    if (m_updatePending)
        return;
    m_updatePending = true;
    // A zero timer fires once control is back in the event loop, so a burst of found and removed
    // devices costs one rebuild. With this as its context, it does not fire after the list is
    // destroyed.
    QTimer::singleShot(0, this, [this] {
        // A direct rebuild in the meantime has cleared the flag, and then there is nothing left to
        // do.
        if (m_updatePending)
            updatePrintServices();
    });
}

void DeviceList::updatePrintServices()
{
    // Cleared first, so that a change reported while the list is being rebuilt can queue another
    // rebuild.
    m_updatePending = false;
    m_helperDefaults->sync();
    const OwnHelper helper{m_helperDefaults->value(QStringLiteral("serviceIdentifier")),
                           m_helperDefaults->integerValue(QStringLiteral("servicePort"))};

    QList<avahi::ServiceInstance> instances = m_browser->instances();
    // Gone instances leave the order, so one that comes back counts as newly met.
    m_metOrder.removeIf([&](const QPair<QString, QString>& key) {
        return std::none_of(instances.cbegin(), instances.cend(), [&](const avahi::ServiceInstance& instance) {
            return instance.name == key.first && instance.domain == key.second;
        });
    });
    const auto rank = [this](const avahi::ServiceInstance& instance) {
        const qsizetype index = m_metOrder.indexOf(QPair<QString, QString>{instance.name, instance.domain});
        // An instance without a place in the order goes last. With A and C met in that order, B,
        // C, A from the browser rank 2, 1, 0 and come out as A, C, B. The stable sort leaves
        // several unplaced ones in the browser's order.
        return index < 0 ? m_metOrder.size() : index;
    };
    std::stable_sort(instances.begin(), instances.end(),
                     [&](const auto& a, const auto& b) { return rank(a) < rank(b); });

    SecureRouting routing;
    routing.sendsSecurely = [this](const QString& identifier) {
        // The first device that advertises the secure service makes the program's context.
        if (!m_secureContext)
            m_secureContext = SecureSenderContext::shared();
        // Any route other than the secure one counts as not secure.
        return m_secureContext->route(identifier, true) == SecureRoute::secure;
    };
    routing.secureServiceVisible = [](const std::optional<QString>& identifier, const QString& name) {
        return SecureServiceBrowser::shared().hasInstance(identifier, name);
    };
    m_printServices = buildPrintServices(instances, helper, m_defaults.value(kKnownServices).toMap(), routing);
    for (PrintService& service : m_printServices) {
        // A tick made since the start wins over the stored checks passed in above, which may not
        // have it yet; otherwise the next network change could undo the user's choice.
        const auto tick = m_userTicks.constFind(tickKey(service));
        if (tick != m_userTicks.constEnd())
            service.checked = *tick;
        VC_LOG_DEBUG(QStringLiteral(" - Display Name: %1%2")
                         .arg(service.displayName, service.encrypted ? QStringLiteral(" 🔒 Encrypted") : QString()));
    }
    Q_EMIT printServicesChanged();
}

void DeviceList::setChecked(qsizetype row, bool checked)
{
    // A row number may be out of date after a rebuild; one outside the list is ignored.
    if (row < 0 || row >= m_printServices.size())
        return;
    m_printServices[row].checked = checked;
    // Remembered for later rebuilds, but neither written to the defaults nor announced by a
    // signal.
    m_userTicks.insert(tickKey(m_printServices.at(row)), checked);
}

void DeviceList::storeChecks()
{
    // Starts from the stored map, so devices that are not on the network now keep their entries.
    QVariantMap known = m_defaults.value(kKnownServices).toMap();
    for (const PrintService& service : std::as_const(m_printServices)) {
        // A row with both an identifier and a name is stored under both keys with the same value;
        // a missing part writes no entry.
        if (service.netServiceIdentifier)
            known.insert(identifierFormKey(service), service.checked);
        if (!service.netServiceName.isEmpty())
            known.insert(nameFormKey(service), service.checked);
    }
    m_defaults.setValue(kKnownServices, known);
}

} // namespace vc::sending
