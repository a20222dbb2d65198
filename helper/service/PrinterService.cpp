/*
 * Binds an IPv4 port, announces it over DNS-SD and gives accepted sockets to connection objects.
 * startService() settles port, identifier and start time before it builds the TXT record, then
 * publishes, and starts the secure receiver last. Later changes to the record go through
 * updateTXTRecord(), at once or after a short delay, and m_txtRecord keeps the last record the
 * publisher accepted. A new descriptor needs a slot from m_slots before it gets a
 * PrinterConnection, which stays in m_connections until it completes or the service is destroyed.
 * stopService() ends publication and listening but leaves open connections running.
 */
#include "helper/service/PrinterService.h"

#include "helper/service/PrinterConnection.h"
#include "platform/avahi/ServicePublisher.h"
#include "platform/net/TcpListener.h"
#include "support/Extensions.h"
#include "support/Log.h"
#include "support/Plist.h"
#include "support/UserDefaults.h"

#include <QDateTime>

#include <cstring>
#include <unistd.h>

namespace vc {

namespace {

constexpr auto kServiceType = "_vellumcast._tcp";
constexpr auto kStartServiceContext = "-[PrinterService startService]";
constexpr auto kServiceKeyPrefix = "_vellumcast.service.";
constexpr qint64 kPlistEpochOffset = plist::kEpochOffset;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int portFromDefault(qint64 value)
{
    // Anything outside the port range becomes 0, which bind() takes as "any port": 50123 stays
    // 50123, while 70000 and -1 both give 0.
    return value >= 0 && value <= 65535 ? int(value) : 0;
}

void setEntry(TxtRecord& record, const QByteArray& key, const QByteArray& value)
{
    record.setData(key.toStdString(), Bytes(value.begin(), value.end()));
}

} // namespace

PrinterService::PrinterService(PrinterServiceDelegate* delegate, UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_delegate(delegate), m_defaults(defaults), m_listeningSocket(new net::TcpListener(this))
{
    m_txtTimer.setSingleShot(true);
    connect(&m_txtTimer, &QTimer::timeout, this, &PrinterService::updateTXTRecord);
    m_listeningSocket->setAcceptHandler(
        [this](int descriptor, const net::Peer& peer) { connectionReceived(descriptor, peer); });
    m_listeningSocket->setErrorHandler([](int error, bool retrying) {
        VC_LOG_ERROR(QStringLiteral("accept failed with error \"%1\"%2")
                         .arg(systemError(error), retrying ? QStringLiteral(", trying again shortly")
                                                           : QStringLiteral(", no longer accepting")));
    });
}

PrinterService::~PrinterService()
{
    stopService();
    // Connections still open belong to this object and end with it.
    const QList<PrinterConnection*> connections = std::exchange(m_connections, {});
    // The list was emptied first, so a connection that reports completion while it is being
    // deleted is no longer found by connectionCompleted() and is not scheduled for a second
    // deletion. Deleting here rather than leaving it to the QObject base keeps the service's
    // members alive for as long as the connections can call back.
    qDeleteAll(connections);
}

void PrinterService::setConnectionLimits(const PlainConnectionLimits& limits)
{
    m_limits = limits;
    m_slots = net::ConnectionSlots(limits.maximumConnections, limits.maximumConnectionsPerAddress);
}

bool PrinterService::isListening() const
{
    return m_listeningSocket->isListening();
}

bool PrinterService::bindListeningSocket()
{
    // The port of the last run comes first, so that the service tends to stay where devices last
    // found it. With 50123 stored as the latest port but in use, and 40000 preferred, the second
    // round binds 40000; if that is taken too, the system picks a port.
    const int candidates[] = {portFromDefault(m_defaults.integerValue(QStringLiteral("latestServicePort"))),
                              portFromDefault(m_defaults.integerValue(QStringLiteral("preferredServicePort"))), 0};
    // Each candidate is tried once: when even any port (0) cannot be bound, retrying at once
    // would only fail again, and the service stays unpublished instead.
    for (const int candidate : candidates) {
        const auto failure = m_listeningSocket->bind(net::TcpListener::Family::ipv4, quint16(candidate));
        if (!failure) {
            // Read back from the socket, because candidate 0 leaves the choice of the number to
            // the system.
            m_port = m_listeningSocket->port();
            return true;
        }
        const char* call = failure->step == net::TcpListener::Failure::Step::socket ? "socket"
                           : failure->step == net::TcpListener::Failure::Step::bind ? "bind"
                                                                                    : "getsockname";
        VC_LOG_WARNING(QStringLiteral("%1: %2 failed with error \"%3\"")
                           .arg(QLatin1String(kStartServiceContext), QLatin1String(call), failure->errorText()));
    }
    m_port = 0;
    return false;
}

void PrinterService::startService()
{
    if (isListening())
        return;
    m_connections.reserve(m_limits.maximumConnections);

    if (bindListeningSocket()) {
        if (const auto failure = m_listeningSocket->listen()) {
            VC_LOG_ERROR(QStringLiteral("%1: listen failed with error \"%2\"")
                             .arg(QLatin1String(kStartServiceContext), failure->errorText()));
        }
        VC_LOG_INFO(QStringLiteral("%1: Chosen port: %2").arg(QLatin1String(kStartServiceContext)).arg(m_port));
        // Stored for bindListeningSocket(), which tries this port first at the next start.
        m_defaults.setValue(QStringLiteral("latestServicePort"), qint64(m_port));
    } else {
        // The port of the last run is kept for the next start.
        VC_LOG_ERROR(QStringLiteral("%1: no port could be bound, the service stays unpublished")
                         .arg(QLatin1String(kStartServiceContext)));
    }

    // The identifier is made once and then kept in the defaults, so it stays the same over
    // restarts.
    QString identifier = m_defaults.stringValue(QStringLiteral("uuid"));
    if (identifier.isEmpty()) {
        identifier = uuidString();
        m_defaults.setValue(QStringLiteral("uuid"), identifier);
    }
    // The receiver of an earlier start is let go before the factory is asked for a new one. The
    // flag goes with it, so the first TXT record carries no secure entries until the new receiver
    // reports that it is running.
    m_secureReceiver.reset();
    m_secureTransferAvailable = false;
    if (m_secureReceiverFactory)
        m_secureReceiver = m_secureReceiverFactory(QStringLiteral("uuid"), m_defaults);
    m_identifier = m_secureReceiver ? m_secureReceiver->identifier() : identifier;
    // Milliseconds since 1970 become seconds since 2001: midnight UTC on 2 January 2001 gives
    // 86400.0. buildTXTRecord() archives this value, so it has to be set before the record is
    // built.
    m_startTimestamp = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - double(kPlistEpochOffset);

    // stopService() deletes the publisher, so each new one gets its signals connected exactly
    // once. It has to exist before updateTXTRecord() is called below, which returns at once
    // without one.
    if (!m_netService) {
        m_netService = new avahi::ServicePublisher(this);
        connect(m_netService, &avahi::ServicePublisher::failed, this,
                [](const QString& error) { VC_LOG_ERROR(QStringLiteral("DNS-SD publication failed: %1").arg(error)); });
        connect(m_netService, &avahi::ServicePublisher::renamed, this,
                [](const QString& name) { VC_LOG_INFO(QStringLiteral("DNS-SD name taken, publishing as \"%1\"").arg(name)); });
    }
    // Without a listening socket nothing is announced: the secure receiver is not started and
    // didPublishService() is not emitted, though identifier and start time are already set.
    if (!isListening())
        return;

    // The record is set before the service is published.
    m_txtRecord = {};
    // Starting from an empty record keeps entries of an earlier run out. The call stores the
    // result in m_txtRecord, which publish() is then given.
    updateTXTRecord();
    QString error;
    // An empty name: the computer's name.
    if (!m_netService->publish(QString(), QString::fromLatin1(kServiceType), quint16(m_port), m_txtRecord, &error))
        VC_LOG_ERROR(QStringLiteral("failed to set txt record (%1 entries)").arg(m_txtRecord.entries().size()));
    // Started last, since the receiver may call back into the service and change the TXT record,
    // which needs the publisher in place.
    if (m_secureReceiver)
        m_secureReceiver->start(*this);
    Q_EMIT didPublishService();
}

void PrinterService::stopService()
{
    // The member is cleared before stop() runs, so secureReceiver() already returns null and a
    // late report from the old receiver can be told apart. The local pointer keeps the receiver
    // alive until stop() has returned.
    if (const std::shared_ptr<SecureReceiverHook> receiver = std::exchange(m_secureReceiver, nullptr)) {
        // Set directly and not through setSecureTransferAvailable(), which would rebuild the TXT
        // record just before it is withdrawn.
        m_secureTransferAvailable = false;
        receiver->stop();
    }
    m_txtTimer.stop();
    if (m_netService) {
        // Withdrawn before the socket closes, so that devices are not still being offered a port
        // that nobody listens on.
        m_netService->withdraw();
        delete m_netService;
        m_netService = nullptr;
    }
    m_listeningSocket->close();
    m_startTimestamp = 0;
}

QByteArray PrinterService::keyedArchiveOfTimestamp(double timestamp)
{
    // "$top" points at the object to decode by its index in "$objects": Uid 1 is the timestamp, as
    // index 0 holds the customary "$null". If encoding fails the result is an empty byte array.
    const QVariantMap archive{
        {QStringLiteral("$version"), qint64(100000)},
        {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
        {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), QVariant::fromValue(plist::Uid{1})}}},
        {QStringLiteral("$objects"), QVariantList{QStringLiteral("$null"), timestamp}},
    };
    return plist::encode(archive, plist::Format::Binary).value_or(QByteArray());
}

QList<QByteArray> PrinterService::secureTXTKeys()
{
    return {QByteArrayLiteral("_vellumcast.secure"), QByteArrayLiteral("_vellumcast.keyID")};
}

TxtRecord PrinterService::buildTXTRecord()
{
    // Starts from the record the service carries. Service entries are all produced anew: an
    // entry left from a printer that went away (or moved to another index) would offer a
    // service that no longer exists. They come first, the entries kept after them.
    TxtRecord record;
    const QList<OfferedService> offered = m_delegate ? m_delegate->availableServices(*this) : QList<OfferedService>();
    for (qsizetype index = 0; index < offered.size(); ++index) {
        // The index keeps keys apart and preserves the delegate's order: a first service with
        // identifier "abc" gets the key "_vellumcast.service.0.abc".
        const QByteArray key = kServiceKeyPrefix + QByteArray::number(index) + '.' + offered.at(index).identifier.toUtf8();
        setEntry(record, key, offered.at(index).name.toUtf8());
    }
    const QList<QByteArray> secureKeys = secureTXTKeys();
    for (const auto& entry : m_txtRecord.entries()) {
        const QByteArray key = QByteArray::fromStdString(entry.key);
        // The secure entries are left out as well, so they disappear once the secure side stops.
        // They are added again below only while it is available.
        if (!key.startsWith(kServiceKeyPrefix) && !secureKeys.contains(key))
            record.set(entry);
    }
    setEntry(record, QByteArrayLiteral("_vellumcast.identifier"), m_identifier.toUtf8());
    setEntry(record, QByteArrayLiteral("_vellumcast.startTimestamp"), keyedArchiveOfTimestamp(m_startTimestamp));
    setEntry(record, QByteArrayLiteral("_vellumcast.type"), QByteArrayLiteral("MacOS"));
    if (m_secureTransferAvailable && m_secureReceiver) {
        const TxtRecord secureEntries = m_secureReceiver->plaintextTXTEntries();
        for (const auto& entry : secureEntries.entries())
            record.set(entry);
    }
    return record;
}

void PrinterService::updateTXTRecord()
{
    // There is no publisher before the first start or after a stop, so a request made then has no
    // effect; startService() builds the record afresh anyway.
    if (!m_netService)
        return;
    // This rebuild covers a delayed one that is still pending.
    m_txtTimer.stop();
    const TxtRecord record = buildTXTRecord();
    QString error;
    if (!m_netService->updateTxt(record, &error)) {
        VC_LOG_ERROR(QStringLiteral("failed to set txt record (%1 entries)").arg(record.entries().size()));
        VC_LOG_DEBUG(error);
        // m_txtRecord keeps the last accepted record, from which the next rebuild starts, and no
        // signal is sent.
        return;
    }
    m_txtRecord = record;
    Q_EMIT txtRecordUpdated();
}

void PrinterService::scheduleUpdateTXTRecord()
{
    // Starting a running timer restarts it: calls at 0 and 150 ms lead to a single rebuild at 350
    // ms.
    m_txtTimer.start(kTXTUpdateDelay);
}

void PrinterService::setSecureTransferAvailable(bool available)
{
    m_secureTransferAvailable = available;
    updateTXTRecord();
}

void PrinterService::receiveDictionary(const QVariantMap& dictionary, const PrinterTransferInfo& transferInfo)
{
    if (m_delegate)
        m_delegate->didReceiveDictionary(*this, dictionary, transferInfo);
}

void PrinterService::connectionReceived(int descriptor, const net::Peer& peer)
{
    // The slot is taken before anything is built for the peer. On refusal no connection object
    // exists to own the descriptor, so it is closed here; otherwise descriptor and slot both pass
    // to the connection.
    net::ConnectionSlots::Slot slot = m_slots.take(peer);
    if (!slot) {
        // Tells the two limits apart for the log: all places taken, or only the share of this
        // address.
        if (m_slots.isFull())
            VC_LOG_WARNING(QStringLiteral("Too many plain connections, closing a new one from %1").arg(peer.toString()));
        else
            VC_LOG_WARNING(QStringLiteral("Too many plain connections from %1, closing a new one").arg(peer.toString()));
        ::close(descriptor);
        return;
    }
    auto* connection = new PrinterConnection(descriptor, *this, std::move(slot), peer.toString());
    // Listed before start(), so that a connection which completes during that call is found by
    // connectionCompleted().
    m_connections.append(connection);
    connection->start();
}

void PrinterService::connectionCompleted(PrinterConnection* connection)
{
    // Only the call that takes the connection off the list schedules its deletion, so a repeated
    // report does nothing. Deletion waits for the event loop because the connection may still be
    // running the method that called this.
    if (m_connections.removeOne(connection))
        connection->deleteLater();
}

} // namespace vc
