#include "helper/service/PrinterConnection.h"

#include "security/transfer/Bytes.h"
#include "security/transfer/Prefaulter.h"
#include "support/Log.h"
#include "support/Plist.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

namespace vc {

namespace {
// Read straight into the buffer in steps of this size, and not more than a few steps per wake-up
// so a fast sender cannot keep the main thread to itself.
constexpr qsizetype kReadStep = 1 << 20;
constexpr int kStepsPerWakeUp = 16;
// From this size on a printout is taken to be a large one: its room up to the cap is reserved at
// once (address space only), so it never moves again, and its pages are faulted in beside the
// reading, a window ahead. The kernel zeroes every fresh page, which was most of the time of a
// large plain receive. What is faulted in beyond the end is let go before the bytes are handed on.
constexpr qsizetype kLargePrintout = 16 << 20;
constexpr std::size_t kPrefaultWindow = 8 << 20;
} // namespace

PrinterConnection::PrinterConnection(int remoteSocket, PrinterService& printerService, net::ConnectionSlots::Slot slot,
                                     QString peer)
    : QObject(&printerService), m_remoteSocket(remoteSocket), m_printerService(printerService), m_peer(std::move(peer)),
      m_slot(std::move(slot)), m_limits(printerService.connectionLimits())
{
    m_idleTimer.setSingleShot(true);
    m_totalTimer.setSingleShot(true);
    // Steps of the rate's window; QTimer's coarse default may fire 5% early.
    m_rateTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_rateTimer, &QTimer::timeout, this, &PrinterConnection::rateStepEnded);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        closeForTime(QStringLiteral("Closing a plain connection from %1 that sent nothing for %2 seconds")
                         .arg(m_peer)
                         .arg(double(m_limits.idleTimeout.count()) / 1000.0));
    });
    connect(&m_totalTimer, &QTimer::timeout, this, [this] {
        closeForTime(QStringLiteral("Closing a plain connection from %1 that was open for %2 seconds")
                         .arg(m_peer)
                         .arg(double(m_limits.totalTimeout.count()) / 1000.0));
    });
}

PrinterConnection::~PrinterConnection()
{
    if (m_remoteSocket >= 0)
        ::close(m_remoteSocket);
}

void PrinterConnection::start()
{
    m_receivedData = QByteArray();
    Q_EMIT m_printerService.willReceivePrintout();
    m_readNotifier = new QSocketNotifier(m_remoteSocket, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PrinterConnection::receiveData);
    m_idleTimer.start(m_limits.idleTimeout);
    m_totalTimer.start(m_limits.totalTimeout);
}

void PrinterConnection::receiveData()
{
    if (m_finished)
        return;
    // One byte past the limit is enough to know the printout is too large.
    const qsizetype ceiling = qsizetype(m_limits.maximumPrintoutSize) + 1;
    for (int step = 0; step < kStepsPerWakeUp; ++step) {
        const qsizetype size = m_receivedData.size();
        const qsizetype want = std::min(kReadStep, ceiling - size);
        if (size + want > m_receivedData.capacity())
            grow(size + want, ceiling);
        m_receivedData.resize(size + want);
        const ssize_t got = ::read(m_remoteSocket, m_receivedData.data() + size, size_t(want));
        m_receivedData.resize(size + std::max<ssize_t>(got, 0));
        if (got > 0) {
            if (m_prefaulter)
                m_prefaulter->filled(std::size_t(m_receivedData.size()));
            m_idleTimer.start(m_limits.idleTimeout);
            if (!m_rateCheck && m_limits.minimumRate) {
                // From the first byte on: before it, the idle limit watches the peer.
                m_rateCheck.emplace(*m_limits.minimumRate);
                m_rateTimer.start(std::chrono::ceil<std::chrono::milliseconds>(m_rateCheck->step()));
            }
            if (m_rateCheck)
                m_rateCheck->received(got);
            if (m_receivedData.size() > m_limits.maximumPrintoutSize) {
                VC_LOG_ERROR(QStringLiteral("Dropping printout larger than %1 bytes from %2")
                                 .arg(m_limits.maximumPrintoutSize)
                                 .arg(m_peer));
                finishWithData(std::nullopt);
                return;
            }
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        // The end of the stream; a read error ends it the same way.
        finishWithData(takeReceived());
        return;
    }
}

void PrinterConnection::grow(qsizetype needed, qsizetype ceiling)
{
    if (m_prefaulter)
        return;  // the whole room is reserved already
    const qsizetype doubled = std::min(ceiling, std::max(needed, m_receivedData.capacity() * 2));
    if (doubled < kLargePrintout) {
        m_receivedData.reserve(doubled);
        return;
    }
    // Once: what came so far moves at most this one time (a block this large is mapped on its own).
    m_receivedData.reserve(ceiling);
    auto* data = reinterpret_cast<std::uint8_t*>(m_receivedData.data());
    adviseHugePages(data, std::size_t(ceiling));
    m_prefaulter = std::make_unique<Prefaulter>(data, std::size_t(ceiling), kPrefaultWindow);
    m_prefaulter->filled(std::size_t(m_receivedData.size()));
}

std::optional<QByteArray> PrinterConnection::takeReceived()
{
    // Stopped first: it must never fault pages in a block that has gone.
    m_prefaulter.reset();
    QByteArray data = std::exchange(m_receivedData, QByteArray());
    // Gives back the pages faulted in past the end, without a copy.
    data.squeeze();
    return data;
}

void PrinterConnection::closeForTime(const QString& line)
{
    if (m_finished)
        return;
    VC_LOG_WARNING(line);
    finishWithData(std::nullopt);
}

void PrinterConnection::rateStepEnded()
{
    if (!m_rateCheck || !m_rateCheck->endStep())
        return;
    closeForTime(QStringLiteral("Closing a plain connection from %1 that sent less than %2 bytes per second over %3 seconds")
                     .arg(m_peer)
                     .arg(m_limits.minimumRate->bytesPerSecond)
                     .arg(double(m_limits.minimumRate->window.count()) / 1000.0));
}

void PrinterConnection::finishWithData(std::optional<QByteArray> data)
{
    if (m_finished)
        return;
    m_finished = true;
    m_idleTimer.stop();
    m_totalTimer.stop();
    m_rateTimer.stop();
    // Its place is free again as soon as its socket is closed below, before the printout is
    // handed on.
    m_slot.release();
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    m_prefaulter.reset();
    m_receivedData = QByteArray();
    // Closed before the printout is handed on: the print server may keep the main thread busy
    // (alerts, panels) and the peer must not wait for that.
    ::close(m_remoteSocket);
    m_remoteSocket = -1;
    Q_EMIT m_printerService.didReceivePrintout();
    if (data && !data->isEmpty()) {
        QString why;
        const std::optional<QVariant> decoded = plist::decode(std::move(*data), 64, &why);
        data.reset();
        if (!decoded) {
            VC_LOG_WARNING(QStringLiteral("Dropping a plain printout from %1 that does not decode: %2").arg(m_peer, why));
        } else if (decoded->typeId() != QMetaType::QVariantMap) {
            VC_LOG_WARNING(QStringLiteral("Dropping a plain printout from %1 that is not a dictionary").arg(m_peer));
        } else {
            PrinterTransferInfo info = PrinterTransferInfo::plaintextTransferInfo();
            info.peer = m_peer;
            m_printerService.receiveDictionary(decoded->toMap(), info);
        }
    }
    m_printerService.connectionCompleted(this);
}

} // namespace vc
