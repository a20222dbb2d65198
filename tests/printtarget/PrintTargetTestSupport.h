#pragma once

// The print target under the private scheduler the test command starts: its queue "Vellumcast"
// runs our backend, which hands each job to the test session bus.

#include "platform/desktop/SingleInstance.h"
#include "security/transfer/SecureFrame.h"
#include "support/Identifiers.h"
#include "tests/BusNameLock.h"
#include "tests/TestEnvironment.h"
#include "tests/platform/cups/CupsTestSupport.h"
#include "tests/printtarget/UserSessions.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace vc::test {

inline QString printTargetQueue() { return QStringLiteral("Vellumcast"); }
inline QString printUser() { return qEnvironmentVariable("VC_TEST_PRINT_USER"); }

#define VC_REQUIRE_PRINT_TARGET()                                                              \
    do {                                                                                       \
        VC_REQUIRE_CUPS();                                                                     \
        if (::vc::test::printUser().isEmpty())                                                 \
            GTEST_SKIP() << "no user to print as: " << ::vc::test::skipReason().toStdString(); \
    } while (0)

// The job once the backend is done with it: held, completed, or anything else that is not
// pending or processing any more. A job whose queue stopped goes back to pending: stopped
// answers true for that.
inline JobInfo waitForJobEnd(int jobId, const std::function<bool()>& stopped = {}, int timeoutMs = 90000)
{
    JobInfo info;
    waitUntil([&] {
        info = ScratchPrinter::attributes(jobId);
        if (info.state == IPP_JSTATE_HELD || info.state >= IPP_JSTATE_STOPPED)
            return true;
        return stopped && stopped();
    }, timeoutMs);
    return info;
}

// What the scheduler logged for the job (the test scheduler logs at debug level, so the
// backend's own lines are there too), without the level and the date.
inline QStringList jobLog(int jobId)
{
    QFile log(qEnvironmentVariable("VC_TEST_CUPS_LOG"));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    const QString tag = QStringLiteral("[Job %1] ").arg(jobId);
    QStringList lines;
    for (const QString& text : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n')))
        if (const qsizetype at = text.indexOf(tag); at >= 0)
            lines.append(text.mid(at + tag.size()));
    return lines;
}

// The scheduler may log a backend's last lines after it has already marked the job finished:
// whoever reads the log waits for the line it expects.
inline bool jobLogHasLine(int jobId, const QString& line)
{
    return waitForScheduler([&] { return jobLog(jobId).contains(line); });
}

// What the backend said it read for the job: the SHA-256 digest of its line in the log.
inline QString backendDigest(int jobId)
{
    const QRegularExpression line(QStringLiteral("^Handing \\d+ bytes \\(SHA-256 ([0-9a-f]{64})\\)"));
    QString digest;
    waitForScheduler([&] {
        for (const QString& text : jobLog(jobId))
            if (const QRegularExpressionMatch match = line.match(text); match.hasMatch())
                digest = match.captured(1);
        return !digest.isEmpty();
    });
    return digest;
}

inline QString sha256Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Pages of a PDF, as poppler's pdfinfo counts them; 0 when it cannot.
inline int pageCount(const QByteArray& pdf)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("count.pdf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
        return 0;
    file.close();
    QString output;
    if (!runCupsTool(QStringLiteral("pdfinfo"), {file.fileName()}, &output))
        return 0;
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(output);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

inline QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& data)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return {};
    return file.fileName();
}

inline bool mainAppNameOwned(const QDBusConnection& bus = QDBusConnection::sessionBus())
{
    return bus.interface()->isServiceRegistered(QString::fromLatin1(kMainAppIdentifier));
}

// Stands in for Vellumcast on a session bus: takes every printed document and answers as told.
// busAddress: another user's bus (UserSessionBus); the test session bus, which tests share one
// at a time, otherwise.
class StandInReceiver {
public:
    explicit StandInReceiver(std::function<desktop::PrintOutcome(const desktop::PrintedDocument&)> answer = {},
                             const QString& busAddress = {})
        : m_connectionName(QStringLiteral("stand-in ") + busAddress),
          m_bus(busAddress.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName)
                                     : QDBusConnection::connectToBus(busAddress, m_connectionName)),
          m_instance(QString::fromLatin1(kMainAppIdentifier), m_bus)
    {
        if (busAddress.isEmpty())
            m_lock.emplace(QString::fromLatin1(kMainAppIdentifier));
        m_claimed = (!m_lock || m_lock->held()) && m_bus.isConnected()
            && m_instance.claimOrForward({}) == desktop::SingleInstance::Role::Primary;
        m_instance.setPrintHandler(SecureFrame::defaultMaximumPayloadLength,
                                   [this, answer](const desktop::PrintedDocument& document) {
                                       received.append(document);
                                       return answer ? answer(document)
                                                     : desktop::PrintOutcome{true, QStringLiteral("Stored.pdf")};
                                   });
    }
    ~StandInReceiver() { QDBusConnection::disconnectFromBus(m_connectionName); }

    bool claimed() const { return m_claimed; }
    QList<desktop::PrintedDocument> received;

private:
    std::optional<BusNameLock> m_lock;
    QString m_connectionName;
    QDBusConnection m_bus;
    desktop::SingleInstance m_instance;
    bool m_claimed = false;
};

} // namespace vc::test
