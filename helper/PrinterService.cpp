/*
 * Listens for plain TCP connections and advertises the listener over DNS-SD with a TXT record of
 * the offered services. startService binds a port, builds the record from the delegate's services
 * and publishes it; each accepted socket becomes a PrinterConnection kept in m_connections, and
 * receiveDictionary passes received data to the delegate. m_txtRecord holds the last record that
 * was set and is the base for the next one. An optional secure receiver starts after the plain
 * service and adds its entries once it is declared available. stopService takes the service down
 * but leaves open connections to the destructor.
 */
#include "helper/PrinterService.h"

#include "helper/PrinterConnection.h"
#include "platform/avahi/ServicePublisher.h"
#include "support/Extensions.h"
#include "support/Log.h"
#include "support/Plist.h"
#include "support/UserDefaults.h"

#include <QDateTime>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vc {

namespace {

constexpr auto kServiceType = "_vellumcast._tcp";
constexpr auto kStartServiceContext = "-[PrinterService startService]";
// Begins the key of each offered service. buildTXTRecord also uses it to recognize, and leave
// behind, the service entries of the previous record.
constexpr auto kServiceKeyPrefix = "_vellumcast.service.";
constexpr qint64 kPlistEpochOffset = plist::kEpochOffset;
// When accept() fails for want of descriptors the socket stays readable; pausing keeps that
// from turning into a busy loop on the main thread.
constexpr int kAcceptPauseMsecs = 1000;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Values that are no port become 0, which lets the system choose. Without the check, 70000 would
// be cut to 16 bits later and bind port 4464.
int portFromDefault(qint64 value)
{
    return value >= 0 && value <= 65535 ? int(value) : 0;
}

void setEntry(TxtRecord& record, const QByteArray& key, const QByteArray& value)
{
    record.setData(key.toStdString(), Bytes(value.begin(), value.end()));
}

} // namespace

PrinterService::PrinterService(PrinterServiceDelegate* delegate, QObject* parent)
    : QObject(parent), m_delegate(delegate)
{
    m_txtTimer.setSingleShot(true);
    connect(&m_txtTimer, &QTimer::timeout, this, &PrinterService::updateTXTRecord);
    m_acceptPause.setSingleShot(true);
    // Ends the pause that connectionReceived starts when descriptors run out. stopService may have
    // removed the notifier, hence the check.
    connect(&m_acceptPause, &QTimer::timeout, this, [this] {
        if (m_acceptNotifier)
            m_acceptNotifier->setEnabled(true);
    });
}

// The defaults are not owned and have to outlive the service. With the other constructor the
// pointer stays null and defaults() falls back to the standard ones.
PrinterService::PrinterService(PrinterServiceDelegate* delegate, UserDefaults& defaults, QObject* parent)
    : PrinterService(delegate, parent)
{
    m_defaults = &defaults;
}

PrinterService::~PrinterService()
{
    stopService();
    // Connections still open belong to this object and end with it.
    const QList<PrinterConnection*> connections = std::exchange(m_connections, {});
    // The member list was emptied beforehand, so a connectionCompleted call made during the
    // deletion finds nothing and does not schedule a second one.
    qDeleteAll(connections);
}

UserDefaults& PrinterService::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

// Returns a bound, non-blocking socket that does not listen yet and sets m_port to its port, or
// returns -1 with m_port 0. A candidate that fails at any step has its socket closed before the
// next is tried.
int PrinterService::bindListeningSocket()
{
    UserDefaults& store = defaults();
    const int candidates[] = {portFromDefault(store.integerValue(QStringLiteral("latestServicePort"))),
                              portFromDefault(store.integerValue(QStringLiteral("preferredServicePort"))), 0};
    // Each candidate is tried once: when even any port (0) cannot be bound, retrying at once
    // would only fail again, and the service stays unpublished instead.
    for (const int candidate : candidates) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            // Kept at once, because the calls made for the log message may change errno.
            const int error = errno;
            VC_LOG_WARNING(QStringLiteral("%1: socket failed with error \"%2\"")
                               .arg(QLatin1String(kStartServiceContext), systemError(error)));
            continue;
        }
        // Lets the port of the last run be bound again while its old connections sit in
        // TIME_WAIT; on Linux it never lets two listeners share a port.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(quint16(candidate));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int error = errno;
            VC_LOG_WARNING(QStringLiteral("%1: bind failed with error \"%2\"")
                               .arg(QLatin1String(kStartServiceContext), systemError(error)));
            ::close(fd);
            continue;
        }
        // For candidate 0 the system has picked the port, so the real number is read back from the
        // socket.
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
            const int error = errno;
            VC_LOG_WARNING(QStringLiteral("%1: getsockname failed with error \"%2\"")
                               .arg(QLatin1String(kStartServiceContext), systemError(error)));
            ::close(fd);
            continue;
        }
        m_port = ntohs(bound.sin_port);
        return fd;
    }
    m_port = 0;
    return -1;
}

// Does nothing while a socket is listening. After a start that got no socket it can be called
// again, which is why the steps below cope with leftovers of an earlier attempt.
void PrinterService::startService()
{
    if (m_listeningSocket >= 0)
        return;
    m_connections.reserve(m_limits.maximumConnections);

    const int fd = bindListeningSocket();
    if (fd >= 0) {
        // Listening begins before the service is published, so a device that sees the
        // advertisement can connect right away.
        if (::listen(fd, 1) == 0) {
            m_listeningSocket = fd;
        } else {
            const int error = errno;
            VC_LOG_ERROR(QStringLiteral("%1: listen failed with error \"%2\"")
                             .arg(QLatin1String(kStartServiceContext), systemError(error)));
            ::close(fd);
        }
        VC_LOG_INFO(QStringLiteral("%1: Chosen port: %2").arg(QLatin1String(kStartServiceContext)).arg(m_port));
        // The next start tries this port first, so the service tends to stay where it was.
        defaults().setValue(QStringLiteral("latestServicePort"), qint64(m_port));
    } else {
        // The port of the last run is kept for the next start.
        VC_LOG_ERROR(QStringLiteral("%1: no port could be bound, the service stays unpublished")
                         .arg(QLatin1String(kStartServiceContext)));
    }

    // Made on the first start and stored, so the service keeps its identifier across restarts.
    QString identifier = defaults().stringValue(QStringLiteral("uuid"));
    if (identifier.isEmpty()) {
        identifier = uuidString();
        defaults().setValue(QStringLiteral("uuid"), identifier);
    }
    // A receiver from an earlier attempt goes first, and its availability with it, so that the
    // record built below carries no secure entries yet.
    m_secureReceiver.reset();
    m_secureTransferAvailable = false;
    if (m_secureReceiverFactory)
        m_secureReceiver = m_secureReceiverFactory(QStringLiteral("uuid"));
    // The secure receiver's own identifier takes precedence, so the plain advertisement carries
    // the same one.
    m_identifier = m_secureReceiver ? m_secureReceiver->identifier() : identifier;
    // Milliseconds since 1970 become seconds with a fraction, shifted to the epoch that property
    // lists count from.
    m_startTimestamp = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - double(kPlistEpochOffset);

    // An earlier start without a socket leaves its publisher in place. Reusing it keeps the two
    // log handlers from being connected twice.
    if (!m_netService) {
        m_netService = new avahi::ServicePublisher(this);
        connect(m_netService, &avahi::ServicePublisher::failed, this,
                [](const QString& error) { VC_LOG_ERROR(QStringLiteral("DNS-SD publication failed: %1").arg(error)); });
        connect(m_netService, &avahi::ServicePublisher::renamed, this,
                [](const QString& name) { VC_LOG_INFO(QStringLiteral("DNS-SD name taken, publishing as \"%1\"").arg(name)); });
    }
    if (m_listeningSocket < 0)
        return;

    // The record is set before the service is published.
    m_txtRecord = {};
    // Fills m_txtRecord, which publish passes along below. It was emptied just before, so entries
    // kept from an earlier run do not come back.
    updateTXTRecord();
    m_acceptNotifier = new QSocketNotifier(m_listeningSocket, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &PrinterService::connectionReceived);
    QString error;
    // An empty name: the computer's name.
    if (!m_netService->publish(QString(), QString::fromLatin1(kServiceType), quint16(m_port), m_txtRecord, &error))
        VC_LOG_ERROR(QStringLiteral("failed to set txt record (%1 entries)").arg(m_txtRecord.entries().size()));
    // Comes after the plain service. Its entries join the record only when
    // setSecureTransferAvailable(true) is called.
    if (m_secureReceiver)
        m_secureReceiver->start(*this);
    Q_EMIT didPublishService();
}

// Each step checks for what it takes down, so a second call, such as the destructor's after an
// explicit stop, finds nothing to do. Connections already accepted carry on.
void PrinterService::stopService()
{
    // The member is cleared before stop() runs, so anything the receiver calls back into sees a
    // service without secure transfer.
    if (const std::shared_ptr<SecureReceiverHook> receiver = std::exchange(m_secureReceiver, nullptr)) {
        m_secureTransferAvailable = false;
        receiver->stop();
    }
    // A delayed rebuild must not come due once the publisher is gone.
    m_txtTimer.stop();
    if (m_netService) {
        m_netService->withdraw();
        delete m_netService;
        m_netService = nullptr;
    }
    if (m_acceptNotifier) {
        // Disabled before the descriptor is closed, as the number may soon belong to another file.
        // The object itself goes later, because this call may come from within its own signal.
        m_acceptNotifier->setEnabled(false);
        m_acceptNotifier->deleteLater();
        m_acceptNotifier = nullptr;
    }
    m_acceptPause.stop();
    if (m_listeningSocket >= 0) {
        ::close(m_listeningSocket);
        m_listeningSocket = -1;
    }
    m_startTimestamp = 0;
}

// Builds a small keyed archive by hand. The root in "$top" is the reference 1, which points into
// "$objects": index 0 holds the "$null" marker, index 1 the timestamp. If encoding fails, the
// result is an empty array.
QByteArray PrinterService::keyedArchiveOfTimestamp(double timestamp)
{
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
        // The position is part of the key: the first service with identifier "abc" gets
        // "_vellumcast.service.0.abc", with its display name as the value.
        const QByteArray key = kServiceKeyPrefix + QByteArray::number(index) + '.' + offered.at(index).identifier.toUtf8();
        setEntry(record, key, offered.at(index).name.toUtf8());
    }
    const QList<QByteArray> secureKeys = secureTXTKeys();
    for (const auto& entry : m_txtRecord.entries()) {
        const QByteArray key = QByteArray::fromStdString(entry.key);
        // The secure entries are left behind as well and added again further down only while
        // secure transfer is available; otherwise they would stay after it was switched off.
        if (!key.startsWith(kServiceKeyPrefix) && !secureKeys.contains(key))
            record.set(entry);
    }
    // On a rebuild these keys are among the entries kept above, so they are written again with the
    // present values.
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

// m_txtRecord is replaced only after the publisher took the new record. After a failure it still
// describes what the service carries, and the next rebuild starts from there.
void PrinterService::updateTXTRecord()
{
    if (!m_netService)
        return;
    // This rebuild covers the changes a pending timer was waiting to publish.
    m_txtTimer.stop();
    const TxtRecord record = buildTXTRecord();
    QString error;
    if (!m_netService->updateTxt(record, &error)) {
        VC_LOG_ERROR(QStringLiteral("failed to set txt record (%1 entries)").arg(record.entries().size()));
        VC_LOG_DEBUG(error);
        return;
    }
    m_txtRecord = record;
    Q_EMIT txtRecordUpdated();
}

// Starting a running timer sets it back, so a burst of printer changes ends in a single rebuild,
// one delay after the last of them.
void PrinterService::scheduleUpdateTXTRecord()
{
    m_txtTimer.start(kTXTUpdateDelayMsecs);
}

// Rebuilds at once instead of through the timer, and thereby also settles an update that was still
// scheduled.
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

// Accepts until no connection is left. On the non-blocking socket the last accept then fails with
// EAGAIN, which matches none of the cases below and simply returns.
void PrinterService::connectionReceived()
{
    if (m_listeningSocket < 0)
        return;
    for (;;) {
        // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both
        // flags are given again.
        const int fd = ::accept4(m_listeningSocket, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            // These concern a single attempt: a signal came in, or the peer left before it was
            // accepted. Others may still be waiting, so the loop goes on.
            if (error == EINTR || error == ECONNABORTED)
                continue;
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                VC_LOG_ERROR(QStringLiteral("accept failed with error \"%1\"").arg(systemError(error)));
                // The waiting connection stays queued in the kernel; the pause timer enables the
                // notifier again, and accepting is tried anew.
                m_acceptNotifier->setEnabled(false);
                m_acceptPause.start(kAcceptPauseMsecs);
            }
            return;
        }
        // Accepted first and then closed: left in the queue, the connection would keep the socket
        // readable and the notifier firing. With a limit of 8, the ninth is closed here.
        if (m_connections.size() >= m_limits.maximumConnections) {
            VC_LOG_WARNING(QStringLiteral("Too many plain connections, closing a new one"));
            ::close(fd);
            continue;
        }
        auto* connection = new PrinterConnection(fd, *this);
        // Listed before start(), so that a connection which ends during start() is already found
        // by connectionCompleted.
        m_connections.append(connection);
        connection->start();
    }
}

// Only a connection still in the list is deleted, so a repeated report has no effect. Deletion
// waits for the event loop because the connection's own code may be what is calling.
void PrinterService::connectionCompleted(PrinterConnection* connection)
{
    if (m_connections.removeOne(connection))
        connection->deleteLater();
}

} // namespace vc
