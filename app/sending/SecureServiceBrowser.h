#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace vc::avahi {
class ServiceBrowser;
struct ResolvedService;
} // namespace vc::avahi

namespace vc::sending {

// The devices that can take printouts over the encrypted road: every instance of
// "_vellumcast-tls._tcp" with the device identifier its TXT record names. The Print Queue and
// the secure sender share one (shared()); it runs on the main thread for the life of the program.
class SecureServiceBrowser : public QObject {
    Q_OBJECT
public:
    // Kept for logs and tests: the name the change is known by.
    static constexpr auto kDidChangeNotification = "SecureServiceBrowserDidChange";
    static constexpr int kRetryMsecs = 5000;

    struct Instance {
        QString name;
        QString domain; // "local." for the link
        std::optional<QString> identifier;
        friend bool operator==(const Instance&, const Instance&) = default;
    };

    explicit SecureServiceBrowser(QObject* parent = nullptr);
    ~SecureServiceBrowser() override;

    static SecureServiceBrowser& shared();

    // Starts browsing unless it already does; a second call changes nothing.
    void start();
    const QList<Instance>& instances() const { return m_instances; }
    // The instance to connect to for a device: by identifier first (the one with the same name
    // when there are several), else by name among instances that advertise no other identifier.
    std::optional<Instance> lookupInstance(const std::optional<QString>& identifier, const std::optional<QString>& name) const;
    // Where a listed instance was resolved to: its addresses (IPv4 first) and port.
    struct Endpoint {
        QList<QHostAddress> addresses;
        quint16 port = 0;
        friend bool operator==(const Endpoint&, const Endpoint&) = default;
    };
    std::optional<Endpoint> endpointOf(const Instance& instance) const;
    bool hasInstance(const std::optional<QString>& identifier, const std::optional<QString>& name) const
    {
        return lookupInstance(identifier, name).has_value();
    }

    // The browser underneath, for tests that make it fail.
    avahi::ServiceBrowser* serviceBrowser() const { return m_browser; }

    // The lookup rule on its own, over any list.
    static std::optional<Instance> lookup(const QList<Instance>& instances, const std::optional<QString>& identifier,
                                          const std::optional<QString>& name);
    // The list of the services resolved so far, in their order, each instance once however many
    // interfaces it is seen on.
    static QList<Instance> instancesOf(const QList<avahi::ResolvedService>& services);

Q_SIGNALS:
    // The list of instances changed (also when only its order did).
    void changed();

private:
    void serviceResolved(const avahi::ResolvedService& service);
    void serviceRemoved(const avahi::ResolvedService& service);
    void browsingFailed(const QString& error);
    void scheduleUpdate();
    void updateInstances();

    avahi::ServiceBrowser* m_browser;
    // Every instance on every interface, in the order the daemon reported them.
    QList<avahi::ResolvedService> m_services;
    QList<Instance> m_instances;
    // The services the list was made from, kept with it through a failure.
    QList<avahi::ResolvedService> m_listedServices;
    bool m_started = false;
    // Between a failure and the retry the last list stays, so lookups still find the devices.
    bool m_browsing = false;
    bool m_updatePending = false;
    QTimer m_retry;
};

} // namespace vc::sending
