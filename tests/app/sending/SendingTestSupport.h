#pragma once

// What the sending tests share: a service row that points at a device on loopback, and the
// dictionary a device received.

#include "app/sending/PrintService.h"
#include "printout/Printout.h"
#include "support/Plist.h"

namespace vc::test {

// The helper's "Add to Saved Printouts" service of a device called name, on loopback.
inline sending::PrintService loopbackService(const QString& name, quint16 port)
{
    sending::PrintService service;
    service.identifier = QString::fromLatin1(printout::kArchivePrintout);
    service.name = QStringLiteral("Add to Saved Printouts");
    service.netServiceName = name;
    service.displayName = name + QStringLiteral(": Add to Saved Printouts");
    service.domain = QStringLiteral("local.");
    service.addresses = {QHostAddress(QHostAddress::LocalHost)};
    service.port = port;
    return service;
}

inline QVariantMap printoutDictionary(const QByteArray& bytes)
{
    const auto value = plist::decode(bytes);
    return value ? value->toMap() : QVariantMap{};
}

} // namespace vc::test
