#pragma once

#include "app/sending/PrintService.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

namespace vc {
class HelperPreferencesWatcher;
class UserDefaults;
namespace avahi {
class ServiceBrowser;
}
} // namespace vc

namespace vc::sending {

// The devices on the network as the Print Queue lists them: browses "_vellumcast._tcp", keeps
// every instance resolved (a changed TXT record is reported again), and rebuilds the rows once
// per idle moment after any change, at once when the own helper says it moved. Widget-free.
class DeviceList : public QObject {
    Q_OBJECT
public:
    // defaults: the program's own, with "knownServices".
    explicit DeviceList(UserDefaults& defaults, QObject* parent = nullptr);
    ~DeviceList() override;

    void start();
    const QList<PrintService>& printServices() const { return m_printServices; }
    // The user ticks or unticks a row; it is stored by the send action.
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
    bool m_updatePending = false;
};

} // namespace vc::sending
