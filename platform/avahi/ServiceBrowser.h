#pragma once

#include "platform/avahi/TxtRecord.h"

#include <QHash>
#include <QHostAddress>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <avahi-client/lookup.h>

namespace vc::avahi {

class AvahiConnection;

// One service instance as seen on one interface and protocol, resolved to its host, addresses,
// port and TXT record.
struct ResolvedService {
    QString name;
    QString type;
    QString domain;
    QString hostName;
    // Every address the host has on this interface and protocol, IPv4 first.
    QList<QHostAddress> addresses;
    quint16 port = 0;
    TxtRecord txt;
    int interfaceIndex = -1;
    bool ipv6 = false;
    // The daemon knows it as one of its own publications (this host).
    bool local = false;
};

// One service instance with every address it was resolved to (over all interfaces and
// protocols): what a sender needs to connect to it.
struct ServiceInstance {
    QString name;
    QString type;
    QString domain;
    QString hostName;
    QList<QHostAddress> addresses;
    quint16 port = 0;
    TxtRecord txt;
    bool local = false;
};

// Adds the address unless it is there: IPv4 addresses before IPv6 ones (the helper listens on
// IPv4 only), each family in the order met.
void addAddress(QList<QHostAddress>& addresses, const QHostAddress& address);

// Browses one service type and resolves every instance it finds, on the thread it lives on.
// Keeps the resolvers and the browsers of the host's addresses running, so a changed TXT record,
// port or address is reported again; survives daemon restarts (instances are reported removed,
// then found again).
class ServiceBrowser : public QObject {
    Q_OBJECT
public:
    explicit ServiceBrowser(const QString& type, QObject* parent = nullptr);
    ~ServiceBrowser() override;

    void start();
    void stop();
    QString type() const { return m_type; }
    // Every instance resolved so far and not removed, once per interface and protocol.
    QList<ResolvedService> services() const;
    // The same, once per instance name, with the addresses gathered (IPv4 first).
    QList<ServiceInstance> instances() const;

Q_SIGNALS:
    // Found, or its data changed.
    void resolved(const vc::avahi::ResolvedService& service);
    // Gone from the network (only name, type, domain, interface and protocol are filled in).
    void removed(const vc::avahi::ResolvedService& service);
    // The daemon has answered everything it knew when browsing started.
    void allForNow();
    void failed(const QString& error);
    // The daemon went away: every instance has been reported removed, and they are found again
    // once it is back.
    void lost();

private:
    struct Key {
        int interfaceIndex;
        int protocol;
        QString name;
        QString domain;
        friend bool operator==(const Key&, const Key&) = default;
        friend size_t qHash(const Key& key, size_t seed = 0)
        {
            return qHashMulti(seed, key.interfaceIndex, key.protocol, key.name, key.domain);
        }
    };
    struct Entry {
        AvahiServiceResolver* resolver = nullptr;
        // A resolver reports once; the TXT record browser reports every new record after it.
        AvahiRecordBrowser* txtBrowser = nullptr;
        // The TXT records that browser sees now, the last met last. A changed record stands
        // beside the old one until the old one's goodbye, and a browser that starts meanwhile
        // meets both in any order: only the goodbye tells which one stays.
        QList<TxtRecord> txtRecords;
        // The A and AAAA records of the host the resolver named, as they come and go. A resolver
        // reports one address, the first record that arrives, and never a later one: a device
        // whose IPv4 address came after its IPv6 link-local one would be known only by an
        // address that the helper of another computer does not listen on.
        AvahiRecordBrowser* addressBrowsers[2] = {nullptr, nullptr};
        // Which of them have not yet told the addresses the daemon knows already. Until they
        // have, the instance is not reported: a send started at once would only have the first
        // address, which may be the one the device does not listen on.
        bool addressesPending[2] = {false, false};
        std::optional<ResolvedService> service;
        bool settled() const { return service && !addressesPending[0] && !addressesPending[1]; }
    };

    static void browseCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                               AvahiLookupResultFlags flags, void* userdata);
    static void resolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                                AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                                const char* hostName, const AvahiAddress* address, uint16_t port,
                                AvahiStringList* txt, AvahiLookupResultFlags flags, void* userdata);
    void browseEvent(AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                     const char* domain);
    void resolveEvent(AvahiServiceResolver* resolver, AvahiResolverEvent event, const char* hostName,
                      const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags flags);
    static void recordCallback(AvahiRecordBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char* name, uint16_t clazz, uint16_t type,
                               const void* rdata, size_t size, AvahiLookupResultFlags flags, void* userdata);
    void txtEvent(AvahiRecordBrowser* browser, AvahiBrowserEvent event, const void* rdata, size_t size);
    void addressEvent(AvahiRecordBrowser* browser, AvahiBrowserEvent event, uint16_t type, const void* rdata, size_t size);
    void browseAddresses(const Key& key, Entry& entry);
    static void freeAddressBrowsers(Entry& entry);
    static void freeEntry(Entry entry);
    void daemonRunning();
    void daemonLost();
    void dropAll(bool freeObjects);

    QString m_type;
    AvahiConnection* m_connection = nullptr;
    AvahiServiceBrowser* m_browser = nullptr;
    QHash<Key, Entry> m_entries;
    bool m_started = false;
};

} // namespace vc::avahi

Q_DECLARE_METATYPE(vc::avahi::ResolvedService)
