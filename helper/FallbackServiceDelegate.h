#pragma once

#include "helper/PrinterServiceDelegate.h"

#include <QObject>

namespace vc {

// Stands in for the print server in a build without it: offers nothing and logs and drops
// every printout, so the helper still starts, publishes and receives.
class FallbackServiceDelegate : public QObject, public PrinterServiceDelegate {
    Q_OBJECT
public:
    explicit FallbackServiceDelegate(QObject* parent = nullptr) : QObject(parent) {}
    QList<OfferedService> availableServices(PrinterService& service) override;
    void didReceiveDictionary(PrinterService& service, const QVariantMap& dictionary,
                              const PrinterTransferInfo& transferInfo) override;
};

} // namespace vc
