/*
 * Turns the raw stream of mDNS reports into a list of devices that can be looked up by identifier
 * or name. Resolved and removed services edit m_services at once, while the list that lookups read
 * is rebuilt from it later, in one queued updateInstances() per burst, which signals only a real
 * change. A failure stops the browser, empties the raw services and starts a timer that browses
 * again. The instances and the services behind them are replaced together, so endpointOf()
 * resolves against the same state that lookupInstance() searched.
 */
#include "app/sending/SecureServiceBrowser.h"

#include "app/sending/PrintServiceList.h"
#include "platform/avahi/ServiceBrowser.h"
#include "security/SecureTXT.h"
#include "support/Log.h"

namespace vc::sending {

namespace {

// The interface and the IP version are part of the key, so a device seen over IPv4 and IPv6 on two
// interfaces has four entries, and losing one of them leaves the other three.
bool sameEntry(const avahi::ResolvedService& a, const avahi::ResolvedService& b)
{
    return a.name == b.name && a.domain == b.domain && a.interfaceIndex == b.interfaceIndex && a.ipv6 == b.ipv6;
}

} // namespace

SecureServiceBrowser::SecureServiceBrowser(QObject* parent)
    : QObject(parent), m_browser(new avahi::ServiceBrowser(QString::fromLatin1(SecureTXT::secureServiceType), this))
{
    m_retry.setSingleShot(true);
    // Precise: a coarse timer may retry 5% early.
    m_retry.setTimerType(Qt::PreciseTimer);
    m_retry.setInterval(kRetryMsecs);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        // Set before start(), as in start() below: browsingFailed() ignores reports while this is
        // false, so a failure reported from within the call would otherwise bring no further
        // retry.
        m_browsing = true;
        m_browser->start();
    });
    connect(m_browser, &avahi::ServiceBrowser::resolved, this, &SecureServiceBrowser::serviceResolved);
    connect(m_browser, &avahi::ServiceBrowser::removed, this, &SecureServiceBrowser::serviceRemoved);
    connect(m_browser, &avahi::ServiceBrowser::allForNow, this, &SecureServiceBrowser::scheduleUpdate);
    connect(m_browser, &avahi::ServiceBrowser::failed, this, &SecureServiceBrowser::browsingFailed);
    connect(m_browser, &avahi::ServiceBrowser::lost, this, [this] {
        browsingFailed(QStringLiteral("the mDNS daemon went away"));
    });
}

SecureServiceBrowser::~SecureServiceBrowser() = default;

SecureServiceBrowser& SecureServiceBrowser::shared()
{
    // Never deleted, so no destructor of it runs at exit after the application object is gone.
    static SecureServiceBrowser* const browser = new SecureServiceBrowser;
    return *browser;
}

void SecureServiceBrowser::start()
{
    if (m_started)
        return;
    m_started = true;
    m_browsing = true;
    m_browser->start();
}

void SecureServiceBrowser::serviceResolved(const avahi::ResolvedService& service)
{
    const auto it = std::find_if(m_services.begin(), m_services.end(),
                                 [&](const avahi::ResolvedService& known) { return sameEntry(known, service); });
    if (it != m_services.end())
        *it = service;
    else
        m_services.append(service);
    scheduleUpdate();
}

void SecureServiceBrowser::serviceRemoved(const avahi::ResolvedService& service)
{
    m_services.removeIf([&](const avahi::ResolvedService& known) { return sameEntry(known, service); });
    scheduleUpdate();
}

void SecureServiceBrowser::browsingFailed(const QString& error)
{
    // The failed and lost signals both end here. The first report clears m_browsing, so a second
    // one for the same breakdown neither logs nor queues another stop.
    if (!m_browsing)
        return;
    log::systemLine(QStringLiteral("SecureServiceBrowser: browsing failed: %1").arg(error));
    m_browsing = false;
    // Not inside the daemon's callback that reported the failure: the browser is freed there.
    QMetaObject::invokeMethod(this, [this] {
        m_browser->stop();
        m_services.clear();
        m_retry.start();
    }, Qt::QueuedConnection);
}

void SecureServiceBrowser::scheduleUpdate()
{
    // One rebuild per turn of the event loop: a daemon reports an instance on every interface in
    // a burst.
    if (m_updatePending)
        return;
    m_updatePending = true;
    QMetaObject::invokeMethod(this, &SecureServiceBrowser::updateInstances, Qt::QueuedConnection);
}

void SecureServiceBrowser::updateInstances()
{
    m_updatePending = false;
    // An update queued before a failure can run after it. Leaving here keeps the last list instead
    // of replacing it with whatever m_services holds while browsing is down.
    if (!m_browsing)
        return;
    QList<Instance> instances = instancesOf(m_services);
    if (instances == m_instances) {
        // Same list; a new address or port still counts for the next connection.
        m_listedServices = m_services;
        return;
    }
    m_listedServices = m_services;
    m_instances = std::move(instances);
    Q_EMIT changed();
}

// Entries that agree in name, domain and identifier become one instance: "Desk" with identifier A
// on two interfaces is listed once. If one of the two records carried no identifier, "Desk" would
// be listed twice.
QList<SecureServiceBrowser::Instance> SecureServiceBrowser::instancesOf(const QList<avahi::ResolvedService>& services)
{
    QList<Instance> list;
    for (const avahi::ResolvedService& service : services) {
        const std::optional<std::string> identifier = SecureTXT::Advertisement::fromTxtRecord(service.txt).identifier;
        Instance instance{service.name, normalisedDomain(service.domain),
                          identifier ? std::optional(QString::fromStdString(*identifier)) : std::nullopt};
        if (!list.contains(instance))
            list.append(std::move(instance));
    }
    return list;
}

std::optional<SecureServiceBrowser::Endpoint> SecureServiceBrowser::endpointOf(const Instance& instance) const
{
    Endpoint endpoint;
    for (const avahi::ResolvedService& service : m_listedServices) {
        if (service.name != instance.name || normalisedDomain(service.domain) != instance.domain || service.port == 0
            || service.addresses.isEmpty())
            continue;
        // The first usable entry fixes the port, because an endpoint has room for one only. With
        // entries on ports 9000, 9000 and 9100, the addresses of the first two are gathered and
        // the third is left out.
        if (endpoint.port == 0)
            endpoint.port = service.port;
        if (service.port != endpoint.port)
            continue;
        for (const QHostAddress& address : service.addresses)
            avahi::addAddress(endpoint.addresses, address);
    }
    if (endpoint.addresses.isEmpty())
        return std::nullopt;
    return endpoint;
}

std::optional<SecureServiceBrowser::Instance> SecureServiceBrowser::lookupInstance(const std::optional<QString>& identifier,
                                                                                   const std::optional<QString>& name) const
{
    return lookup(m_instances, identifier, name);
}

std::optional<SecureServiceBrowser::Instance> SecureServiceBrowser::lookup(const QList<Instance>& instances,
                                                                           const std::optional<QString>& identifier,
                                                                           const std::optional<QString>& name)
{
    // An identifier match beats a name match. Asked for A and "Desk" with the list "Desk"/B,
    // "Lab"/A, this returns "Lab", since a device may have been renamed.
    if (identifier) {
        std::optional<Instance> first;
        for (const Instance& instance : instances) {
            if (instance.identifier != identifier)
                continue;
            if (name && instance.name == *name)
                return instance;
            if (!first)
                first = instance;
        }
        if (first)
            return first;
    }
    if (name) {
        for (const Instance& instance : instances) {
            // An instance without an identifier can be taken by name alone. When the caller has no
            // identifier, one that advertises an identifier is passed over even if its name
            // matches.
            if (instance.name == *name && (!instance.identifier || instance.identifier == identifier))
                return instance;
        }
    }
    return std::nullopt;
}

} // namespace vc::sending
