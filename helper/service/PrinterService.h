#pragma once

#include "helper/service/PrinterServiceDelegate.h"
#include "helper/service/PrinterTransferInfo.h"
#include "helper/service/SecureReceiverHook.h"
#include "platform/net/ConnectionSlots.h"
#include "security/TxtRecord.h"
#include "security/transfer/MinimumRate.h"
#include "security/transfer/SecureFrame.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

namespace vc {

class PrinterConnection;
class UserDefaults;
namespace avahi {
class ServicePublisher;
}
namespace net {
class TcpListener;
struct Peer;
}

// What one plain connection may take. A plain peer is anyone on the local network, so it gets
// the same bounds as a secure one: a few at once and only a share of them from one address, no
// connection held open for ever, and none that trickles its bytes to keep its place.
struct PlainConnectionLimits {
    int maximumConnections = 8;
    int maximumConnectionsPerAddress = 2;
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
    std::chrono::milliseconds totalTimeout = std::chrono::seconds(600);
    // Judged from the first byte on; none: any rate.
    std::optional<MinimumRate> minimumRate = MinimumRate{8192, std::chrono::seconds(60)};
    qint64 maximumPrintoutSize = SecureFrame::defaultMaximumPayloadLength;
};

// The helper's plain print service: an IPv4 TCP listener, its DNS-SD publication under
// "_vellumcast._tcp" with the TXT record that lists the offered services, and the plain
// connections that each deliver one printout. Lives on the main thread.
class PrinterService : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaximumPrintoutSize = SecureFrame::defaultMaximumPayloadLength;
    static constexpr std::chrono::milliseconds kTXTUpdateDelay{200};

    // The delegate is held weakly (it is the print server, which outlives the service); the
    // defaults are the helper's own domain, owned by the program and outliving the service.
    PrinterService(PrinterServiceDelegate* delegate, UserDefaults& defaults, QObject* parent = nullptr);
    ~PrinterService() override;

    // Connections accepted from then on count against the new limits.
    void setConnectionLimits(const PlainConnectionLimits& limits);
    PlainConnectionLimits connectionLimits() const { return m_limits; }
    // Asked at every start for the secure receiver; none given or none made: plain service only.
    void setSecureReceiverFactory(SecureReceiverFactory factory) { m_secureReceiverFactory = std::move(factory); }

    // Binds, publishes and starts accepting. Does nothing while a listening socket exists.
    void startService();
    // Withdraws the service (and the secure one) and closes the listening socket. Open
    // connections finish on their own.
    void stopService();

    // Rebuilds and sets the TXT record at once.
    void updateTXTRecord();
    // Rebuilds it 0.2 seconds after the last of several calls.
    void scheduleUpdateTXTRecord();
    void updateService() { scheduleUpdateTXTRecord(); }

    // Hands a printout to the delegate. Main thread only; the secure receiver hops here first.
    void receiveDictionary(const QVariantMap& dictionary, const PrinterTransferInfo& transferInfo);

    // The secure side's running state; the TXT record carries its entries only while it is set.
    void setSecureTransferAvailable(bool available);
    bool secureTransferAvailable() const { return m_secureTransferAvailable; }
    SecureReceiverHook* secureReceiver() const { return m_secureReceiver.get(); }

    PrinterServiceDelegate* delegate() const { return m_delegate; }
    QString identifier() const { return m_identifier; }
    int port() const { return m_port; }
    // Seconds since 2001-01-01 00:00:00 UTC; 0 while stopped.
    double startTimestamp() const { return m_startTimestamp; }
    bool isListening() const;
    avahi::ServicePublisher* netService() const { return m_netService; }
    TxtRecord txtRecord() const { return m_txtRecord; }
    int connectionCount() const { return int(m_connections.size()); }

    // The keyed archive (binary property list) of a number, as "_vellumcast.startTimestamp" carries it.
    static QByteArray keyedArchiveOfTimestamp(double timestamp);
    // The keys the secure side adds to the plain record.
    static QList<QByteArray> secureTXTKeys();

Q_SIGNALS:
    // The service was published (its identifier and port are set).
    void didPublishService();
    // A connection started reading / ended (plain or secure).
    void willReceivePrintout();
    void didReceivePrintout();
    // The TXT record was rebuilt and set.
    void txtRecordUpdated();

private:
    friend class PrinterConnection;

    bool bindListeningSocket();
    void connectionReceived(int descriptor, const net::Peer& peer);
    void connectionCompleted(PrinterConnection* connection);
    TxtRecord buildTXTRecord();

    PrinterServiceDelegate* m_delegate = nullptr;
    UserDefaults& m_defaults;
    PlainConnectionLimits m_limits;
    SecureReceiverFactory m_secureReceiverFactory;
    std::shared_ptr<SecureReceiverHook> m_secureReceiver;
    bool m_secureTransferAvailable = false;

    QString m_identifier;
    int m_port = 0;
    double m_startTimestamp = 0;
    avahi::ServicePublisher* m_netService = nullptr;
    TxtRecord m_txtRecord;
    net::TcpListener* m_listeningSocket = nullptr;
    net::ConnectionSlots m_slots{m_limits.maximumConnections, m_limits.maximumConnectionsPerAddress};
    QList<PrinterConnection*> m_connections;
    QTimer m_txtTimer;
};

} // namespace vc
