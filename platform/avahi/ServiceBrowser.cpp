/*
 * Browses the network for one service type through Avahi and keeps one entry per interface,
 * protocol, name and domain, each with its own resolver, TXT browser and two address browsers. A
 * running connection starts the type browser; its events create and remove entries, and the
 * resolver and record callbacks then fill the entry they find by comparing browser pointers. An
 * entry is announced with resolved() once it is settled and again when its data changes. The
 * entries are the state shared by all callbacks, so every Avahi object is freed together with its
 * entry, unless the client has already taken it along.
 */
#include "platform/avahi/ServiceBrowser.h"

#include "platform/avahi/AvahiConnection.h"

#include <avahi-common/address.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <QtEndian>

#include <cstring>

namespace vc::avahi {

namespace {

// The address in an A or AAAA record's data (network byte order); a null address for anything else.
QHostAddress addressOfRecord(uint16_t type, const void* rdata, size_t size, int interfaceIndex)
{
    // The record holds the address in network byte order while QHostAddress takes a host-order
    // number: bytes 1, 2, 3, 4 are read as 0x01020304. The size check keeps a record of another
    // length from being read past its end.
    if (type == AVAHI_DNS_TYPE_A && size == 4)
        return QHostAddress(qFromBigEndian<quint32>(rdata));
    if (type != AVAHI_DNS_TYPE_AAAA || size != 16)
        return {};
    Q_IPV6ADDR bytes;
    std::memcpy(bytes.c, rdata, 16);
    QHostAddress address(bytes);
    // Reached through the interface it was seen on: a link-local one means nothing without it.
    if (interfaceIndex > 0)
        address.setScopeId(QString::number(interfaceIndex));
    return address;
}

} // namespace

// Keeps the list free of duplicates and its IPv4 addresses ahead of all others, each group in
// order of arrival. Adding v4b to [v4a, v6a] finds v6a as the first non-IPv4 entry and inserts
// before it, giving [v4a, v4b, v6a]; with no IPv6 address in the list the insertion point is the
// end.
void addAddress(QList<QHostAddress>& addresses, const QHostAddress& address)
{
    if (addresses.contains(address))
        return;
    if (address.protocol() != QAbstractSocket::IPv4Protocol) {
        addresses.append(address);
        return;
    }
    const auto firstIpv6 = std::find_if(addresses.begin(), addresses.end(), [](const QHostAddress& known) {
        return known.protocol() != QAbstractSocket::IPv4Protocol;
    });
    addresses.insert(firstIpv6, address);
}

ServiceBrowser::ServiceBrowser(const QString& type, QObject* parent) : QObject(parent), m_type(type)
{
    // Makes the type known to Qt's meta-object system, so that a signal carrying it can also be
    // delivered through a queued connection.
    qRegisterMetaType<vc::avahi::ResolvedService>();
}

ServiceBrowser::~ServiceBrowser()
{
    stop();
}

void ServiceBrowser::start()
{
    if (m_started)
        return;
    m_started = true;
    // The connection is made on the first start and kept across stop(), so its signals are
    // connected only once.
    if (!m_connection) {
        m_connection = new AvahiConnection(this);
        connect(m_connection, &AvahiConnection::running, this, &ServiceBrowser::daemonRunning);
        connect(m_connection, &AvahiConnection::lost, this, &ServiceBrowser::daemonLost);
        connect(m_connection, &AvahiConnection::failed, this, &ServiceBrowser::failed);
        m_connection->open();
    }
    // After a stop() and a new start() the connection may have been running all along and will not
    // emit running() again. If open() has just emitted it, this second call finds m_browser set
    // and does nothing.
    if (m_connection->isRunning())
        daemonRunning();
}

void ServiceBrowser::stop()
{
    // Cleared first, so that a running() arriving while stopped does not start browsing again.
    m_started = false;
    dropAll(true);
}

// Lists settled entries only. The service is dereferenced without a further check, so settled()
// must be false for an entry that has none.
QList<ResolvedService> ServiceBrowser::services() const
{
    QList<ResolvedService> list;
    for (const Entry& entry : m_entries) {
        if (entry.settled())
            list.append(*entry.service);
    }
    return list;
}

// Merges the entries that differ only in interface or protocol. An instance seen over IPv4 and
// over IPv6 has two entries but gives one ServiceInstance with the addresses of both. Host name,
// port and TXT record come from whichever entry the hash yields first.
QList<ServiceInstance> ServiceBrowser::instances() const
{
    QList<ServiceInstance> list;
    for (const ResolvedService& service : services()) {
        auto it = std::find_if(list.begin(), list.end(), [&](const ServiceInstance& instance) {
            return instance.name == service.name && instance.domain == service.domain;
        });
        if (it == list.end()) {
            list.append(ServiceInstance{service.name, service.type, service.domain, service.hostName, {},
                                        service.port, service.txt, service.local});
            // Appending may move the list's storage, so the iterator is taken anew before the
            // addresses are added through it.
            it = list.end() - 1;
        }
        for (const QHostAddress& address : service.addresses)
            addAddress(it->addresses, address);
    }
    return list;
}

// Empties the browser, freeing the Avahi objects only when their client still exists. The entries
// are moved out and m_browser is cleared before any signal goes out, so a slot that asks for
// services() already sees none. Entries that never resolved go without a removed().
void ServiceBrowser::dropAll(bool freeObjects)
{
    const QHash<Key, Entry> entries = std::exchange(m_entries, {});
    for (const Entry& entry : entries) {
        if (freeObjects)
            freeEntry(entry);
    }
    if (freeObjects && m_browser)
        avahi_service_browser_free(m_browser);
    m_browser = nullptr;
    for (const Entry& entry : entries) {
        if (entry.service)
            Q_EMIT removed(*entry.service);
    }
}

void ServiceBrowser::freeAddressBrowsers(Entry& entry)
{
    for (AvahiRecordBrowser*& browser : entry.addressBrowsers) {
        if (browser)
            avahi_record_browser_free(browser);
        // The slots are reset because browseAddresses() fills them again for a new host.
        browser = nullptr;
    }
}

void ServiceBrowser::freeEntry(Entry entry)
{
    if (entry.resolver)
        avahi_service_resolver_free(entry.resolver);
    if (entry.txtBrowser)
        avahi_record_browser_free(entry.txtBrowser);
    freeAddressBrowsers(entry);
}

void ServiceBrowser::daemonRunning()
{
    // Reached from both running() and start(): a second browser would report every instance twice
    // and the first would never be freed.
    if (!m_started || m_browser)
        return;
    m_browser = avahi_service_browser_new(m_connection->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                          m_type.toUtf8().constData(), nullptr, AvahiLookupFlags(0),
                                          &ServiceBrowser::browseCallback, this);
    if (!m_browser)
        Q_EMIT failed(m_connection->lastError());
}

void ServiceBrowser::daemonLost()
{
    // The client took its browser and resolvers with it.
    dropAll(false);
    Q_EMIT lost();
}

void ServiceBrowser::browseCallback(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                                    AvahiBrowserEvent event, const char* name, const char*, const char* domain,
                                    AvahiLookupResultFlags, void* userdata)
{
    static_cast<ServiceBrowser*>(userdata)->browseEvent(interface, protocol, event, name, domain);
}

void ServiceBrowser::browseEvent(AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                                 const char* name, const char* domain)
{
    // Name and domain are read only for NEW and REMOVE, the events that concern one instance; they
    // may be null for the others.
    switch (event) {
    case AVAHI_BROWSER_NEW: {
        const Key key{interface, protocol, QString::fromUtf8(name), QString::fromUtf8(domain)};
        // Inserting over an existing entry would lose the pointers to its resolver and browsers,
        // which could then no longer be freed.
        if (m_entries.contains(key))
            return;
        AvahiServiceResolver* resolver = avahi_service_resolver_new(
            m_connection->client(), interface, protocol, name, m_type.toUtf8().constData(), domain,
            AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0), &ServiceBrowser::resolveCallback, this);
        if (!resolver) {
            Q_EMIT failed(m_connection->lastError());
            return;
        }
        Entry entry;
        entry.resolver = resolver;
        char fullName[AVAHI_DOMAIN_NAME_MAX];
        // Zero means the full name was joined. Otherwise txtBrowser stays null and the entry makes
        // do with the TXT record its resolver delivers.
        if (avahi_service_name_join(fullName, sizeof fullName, name, m_type.toUtf8().constData(), domain) == 0)
            entry.txtBrowser = avahi_record_browser_new(m_connection->client(), interface, protocol, fullName,
                                                        AVAHI_DNS_CLASS_IN, AVAHI_DNS_TYPE_TXT, AvahiLookupFlags(0),
                                                        &ServiceBrowser::recordCallback, this);
        m_entries.insert(key, entry);
        break;
    }
    case AVAHI_BROWSER_REMOVE: {
        const Key key{interface, protocol, QString::fromUtf8(name), QString::fromUtf8(domain)};
        const auto it = m_entries.find(key);
        if (it == m_entries.end())
            return;
        // Copied out because erasing invalidates the iterator, and erased before the signal so
        // that services() no longer lists it.
        const Entry entry = *it;
        m_entries.erase(it);
        freeEntry(entry);
        // An instance can go before it ever resolved. The fields that identify it are therefore
        // filled from the key, and receivers must expect an empty host name and no addresses.
        ResolvedService gone = entry.service.value_or(ResolvedService{});
        gone.name = key.name;
        gone.type = m_type;
        gone.domain = key.domain;
        gone.interfaceIndex = interface;
        gone.ipv6 = protocol == AVAHI_PROTO_INET6;
        Q_EMIT removed(gone);
        break;
    }
    case AVAHI_BROWSER_ALL_FOR_NOW:
        Q_EMIT allForNow();
        break;
    case AVAHI_BROWSER_FAILURE:
        Q_EMIT failed(m_connection->lastError());
        break;
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
}

void ServiceBrowser::resolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                                     AvahiResolverEvent event, const char*, const char*, const char*,
                                     const char* hostName, const AvahiAddress* address, uint16_t port,
                                     AvahiStringList* txt, AvahiLookupResultFlags flags, void* userdata)
{
    static_cast<ServiceBrowser*>(userdata)->resolveEvent(resolver, event, hostName, address, port, txt, flags);
}

// Rebuilds the entry's service from a resolver result. It can run more than once for an entry, as
// the resolver stays in place and reports again when the data changes.
void ServiceBrowser::resolveEvent(AvahiServiceResolver* resolver, AvahiResolverEvent event, const char* hostName,
                                  const AvahiAddress* address, uint16_t port, AvahiStringList* txt,
                                  AvahiLookupResultFlags flags)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->resolver != resolver)
            continue;
        if (event != AVAHI_RESOLVER_FOUND) {
            // A resolver that failed (timeout) is dropped; the instance is found again when it
            // is announced anew.
            freeEntry(*it);
            m_entries.erase(it);
            return;
        }
        ResolvedService service;
        service.name = it.key().name;
        service.type = m_type;
        service.domain = it.key().domain;
        service.hostName = QString::fromUtf8(hostName);
        service.port = port;
        // The resolver keeps the first TXT record it met; while a record that changed a moment
        // ago stands beside the old one, the one the record browser met last is the newer.
        service.txt = it->txtRecords.isEmpty() ? fromStringList(txt) : it->txtRecords.constLast();
        service.interfaceIndex = it.key().interfaceIndex;
        service.ipv6 = it.key().protocol == AVAHI_PROTO_INET6;
        service.local = flags & AVAHI_LOOKUP_RESULT_LOCAL;
        // The resolver brings one address at a time, so those gathered for the same host are
        // carried over. Under a new host name they would be wrong: the list starts empty and new
        // address browsers are opened.
        const bool sameHost = it->service && it->service->hostName == service.hostName;
        if (sameHost)
            service.addresses = it->service->addresses;
        if (address) {
            const QHostAddress first = address->proto == AVAHI_PROTO_INET
                ? addressOfRecord(AVAHI_DNS_TYPE_A, &address->data.ipv4.address, 4, it.key().interfaceIndex)
                : addressOfRecord(AVAHI_DNS_TYPE_AAAA, address->data.ipv6.address, 16, it.key().interfaceIndex);
            if (!first.isNull())
                addAddress(service.addresses, first);
        }
        // Stored before browseAddresses(), which takes the host name from the entry.
        it->service = service;
        if (!sameHost)
            browseAddresses(it.key(), *it);
        if (it->settled())
            Q_EMIT resolved(service);
        return;
    }
}

void ServiceBrowser::browseAddresses(const Key& key, Entry& entry)
{
    freeAddressBrowsers(entry);
    const QByteArray host = entry.service->hostName.toUtf8();
    const uint16_t types[2] = {AVAHI_DNS_TYPE_A, AVAHI_DNS_TYPE_AAAA};
    // Slot 0 holds the A browser and slot 1 the AAAA browser, the numbering addressEvent() uses to
    // find the pending flag. A browser that could not be made is not pending, since no event would
    // ever come to end the wait.
    for (int family = 0; family < 2; ++family) {
        entry.addressBrowsers[family] =
            avahi_record_browser_new(m_connection->client(), key.interfaceIndex, key.protocol, host.constData(),
                                     AVAHI_DNS_CLASS_IN, types[family], AvahiLookupFlags(0), &ServiceBrowser::recordCallback, this);
        entry.addressesPending[family] = entry.addressBrowsers[family] != nullptr;
    }
}


} // namespace vc::avahi

namespace vc::avahi {

void ServiceBrowser::recordCallback(AvahiRecordBrowser* browser, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                                    const char*, uint16_t, uint16_t type, const void* rdata, size_t size,
                                    AvahiLookupResultFlags, void* userdata)
{
    auto* self = static_cast<ServiceBrowser*>(userdata);
    if (type == AVAHI_DNS_TYPE_TXT)
        self->txtEvent(browser, event, rdata, size);
    else
        self->addressEvent(browser, event, type, rdata, size);
}

void ServiceBrowser::txtEvent(AvahiRecordBrowser* browser, AvahiBrowserEvent event, const void* rdata, size_t size)
{
    if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || !rdata)
        return;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->txtBrowser != browser)
            continue;
        const std::optional<TxtRecord> txt =
            TxtRecord::fromWireFormat(std::span(static_cast<const std::uint8_t*>(rdata), size));
        if (!txt)
            return;
        // Taken out for both events, so a record announced again moves to the end as the newest.
        // When [old] becomes [old, new], the new one is reported; the later removal of old leaves
        // [new], whose last record is unchanged, and nothing is emitted.
        it->txtRecords.removeOne(*txt);
        if (event == AVAHI_BROWSER_NEW)
            it->txtRecords.append(*txt);
        // Only a resolved instance is reported; the resolver brings the rest of its data. The
        // last record of an instance that goes leaves nothing to report.
        if (!it->service || it->txtRecords.isEmpty() || it->txtRecords.constLast() == it->service->txt)
            return;
        it->service->txt = it->txtRecords.constLast();
        if (it->settled())
            Q_EMIT resolved(*it->service);
        return;
    }
}

// Gathers the host's addresses for the entry that owns the browser. Until the entry is settled
// they are collected silently, so the first resolved() carries them together.
void ServiceBrowser::addressEvent(AvahiRecordBrowser* browser, AvahiBrowserEvent event, uint16_t type,
                                  const void* rdata, size_t size)
{
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        const int family = it->addressBrowsers[0] == browser ? 0 : it->addressBrowsers[1] == browser ? 1 : -1;
        if (family < 0)
            continue;
        if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) {
            // The addresses the daemon knew are told (or the browser failed and tells nothing).
            if (!std::exchange(it->addressesPending[family], false) || !it->settled())
                return;
            Q_EMIT resolved(*it->service);
            return;
        }
        if (!rdata)
            return;
        const QHostAddress address = addressOfRecord(type, rdata, size, it.key().interfaceIndex);
        if (address.isNull() || !it->service)
            return;
        QList<QHostAddress>& addresses = it->service->addresses;
        const qsizetype before = addresses.size();
        if (event == AVAHI_BROWSER_NEW)
            addAddress(addresses, address);
        else
            addresses.removeOne(address);
        // An equal size means nothing changed: a known address was announced again, or an unknown
        // one was withdrawn.
        if (addresses.size() == before || !it->settled())
            return;
        Q_EMIT resolved(*it->service);
        // The search must end here, as a slot of resolved() may call stop() and empty m_entries,
        // leaving the iterator unusable.
        return;
    }
}

} // namespace vc::avahi
