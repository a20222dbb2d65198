#pragma once

#include "app/sending/PrintService.h"
#include "platform/avahi/ServiceBrowser.h"

#include <QList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace vc::sending {

// This computer's own helper as its defaults say it advertises itself; it is left out of the
// device list.
struct OwnHelper {
    QVariant serviceIdentifier; // "serviceIdentifier", any type, compared with equality
    qint64 servicePort = 0;     // "servicePort", 0 when missing
};

inline constexpr auto kSaveToPrintoutsIdentifier = "saveToPrintouts";

// What the list asks about a device that advertises the secure service; unset, no device is
// labelled encrypted or counted visible.
struct SecureRouting {
    // Whether printouts to the device with this identifier take the secure route.
    std::function<bool(const QString& identifier)> sendsSecurely;
    // Whether the browser of secure services sees the device's secure service.
    std::function<bool(const std::optional<QString>& identifier, const QString& name)> secureServiceVisible;
};

// The device list made from the instances found, in the order they were first met: one row per
// service a device advertises, the own helper and duplicates left out, the devices sorted by
// name. Ticks come from the stored states in knownServices.
// Every row of a device sent to securely is marked encrypted.
QList<PrintService> buildPrintServices(const QList<avahi::ServiceInstance>& instances, const OwnHelper& helper,
                                       const QVariantMap& knownServices, const SecureRouting& secureRouting = {});

// Whether a row starts ticked.
bool shouldCheck(const PrintService& service, const QVariantMap& knownServices);
// The keys a row's tick is stored under: by device identifier (none without one) and by name.
QString identifierFormKey(const PrintService& service);
QString nameFormKey(const PrintService& service);

// The start timestamp a device advertises: a keyed archive whose root is a number; 0 for
// anything else.
double startTimestamp(const QByteArray& archive);
// Avahi's "local" as the rest of the program knows it, "local.".
QString normalisedDomain(const QString& domain);

} // namespace vc::sending
