#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

namespace vc::sending {

// One row of the Print Queue's device list: one service that one device advertises, with what
// a sender needs to reach the device.
struct PrintService {
    QString name;                                // the service's name as advertised, or "Save to Printouts"
    QString identifier;                          // the service identifier the device dispatches on
    // What the services table shows: "%1: %2" of the device's and the service's names, each in
    // its own direction isolate.
    QString displayName;
    QString netServiceName;                      // the device's instance name
    std::optional<QString> netServiceIdentifier; // the device identifier, when it advertises one
    QString domain;                              // "local." for the link
    QList<QHostAddress> addresses;               // the resolved addresses, IPv4 first
    quint16 port = 0;
    // The device advertises the secure service ("_vellumcast.secure" is exactly "1").
    bool secure = false;
    std::optional<QString> keyID;      // "_vellumcast.keyID", when advertised
    bool secureServiceVisible = false; // the browser of secure services sees the device's
    // Printouts to the device take the secure route: the row carries the lock. A mark of its own,
    // never part of the name, so that no device can put it on its rows by naming itself so.
    bool encrypted = false;
    bool checked = false;

    // A row without a resolved device cannot be sent to.
    bool hasNetService() const { return port != 0 && !addresses.isEmpty(); }
};

} // namespace vc::sending
