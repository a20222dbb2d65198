#pragma once

#include "app/sending/PrintService.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <memory>

namespace vc {
class HelperPreferencesWatcher;
class UserDefaults;
namespace avahi {
class ServiceBrowser;
}
} // namespace vc

namespace vc::sending {

class SecureSenderContext;

// The devices on the network as the Print Queue lists them: browses "_vellumcast._tcp", keeps
// every instance resolved (a changed TXT record is reported again), and rebuilds the rows once
// per idle moment after any change, at once when the own helper says it moved. Widget-free.
class DeviceList : public QObject {
    Q_OBJECT
public:
    // defaults: the program's own, with "knownServices".
    explicit DeviceList(UserDefaults& defaults, QObject* parent = nullptr);
    ~DeviceList() override;

    // Also starts the shared browser of secure services, whose changes rebuild the rows.
    void start();
    // The context that decides whether a device is sent to securely; the program's own unless a
    // test sets one.
    void setSecureContext(std::shared_ptr<SecureSenderContext> context) { m_secureContext = std::move(context); }
    const QList<PrintService>& printServices() const { return m_printServices; }
    // The user ticks or unticks a row; it is stored by the send action, and the rebuilds keep it.
    void setChecked(qsizetype row, bool checked);
    // Writes every row's tick under both of its keys into "knownServices".
    void storeChecks();
    void updatePrintServices();

Q_SIGNALS:
    void printServicesChanged();

private:
    void coalesceUpdatePrintServices();

    UserDefaults& m_defaults;
    // The helper's own domain, where it says under which identifier and port it advertises.
    UserDefaults* m_helperDefaults;
    avahi::ServiceBrowser* m_browser;
    HelperPreferencesWatcher* m_helperWatcher;
    // Instances (name, domain) in the order they were first resolved: of two duplicates the
    // first met is kept.
    QList<QPair<QString, QString>> m_metOrder;
    QList<PrintService> m_printServices;
    // The user's own ticks and unticks, by row. Every rebuild (any device's TXT update, a device
    // leaving) makes the rows afresh from the stored states, and would otherwise tick again, and
    // send to, a row the user has just unticked.
    QHash<QString, bool> m_userTicks;
    std::shared_ptr<SecureSenderContext> m_secureContext;
    bool m_updatePending = false;
};

} // namespace vc::sending
