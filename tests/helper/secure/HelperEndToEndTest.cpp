// The real VellumcastHelper program, found and fed the way a device does it: browse both of its
// services, check that the plain record names the key the TLS listener presents, send a printout
// for "archivePrintout" and find it in Saved Printouts with its sender pinned; and on a disk that
// is full.
#include "SecurePeer.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "TxtRecordValues.h"
#include "platform/avahi/ServiceBrowser.h"
#include "security/transfer/SecureFrame.h"
#include "support/AppSupport.h"
#include "support/Identifiers.h"
#include "support/Plist.h"
#include "support/UserDefaults.h"
#include "support/identity/SecureTransferFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace vc;
using vc::test::DevicePeer;
using vc::test::txtValue;
using vc::test::waitUntil;

namespace {

class SecureHelperEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vc::test::ensureApplication(false); }

    void TearDown() override
    {
        if (m_helper.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_helper.processId()), SIGTERM);
            if (!m_helper.waitForFinished(5000))
                m_helper.kill();
            m_helper.waitForFinished(2000);
        }
    }

    // Starts a copy of the helper of its own (the helper ends older instances started from the
    // same file, and other tests may run the build's helper at the same time), through the
    // launcher when one is given ("sh -c ... exec the program" with the program as the last
    // argument), and browses both of its services.
    void startHelper(QStringList launcher = {})
    {
        const QString program = m_home.path() + QStringLiteral("/VellumcastHelper");
        ASSERT_TRUE(QFile::copy(QStringLiteral(VC_HELPER_PROGRAM), program));
        m_helper.setProcessChannelMode(QProcess::MergedChannels);
        if (launcher.isEmpty()) {
            m_helper.start(program, {});
        } else {
            const QString first = launcher.takeFirst();
            m_helper.start(first, launcher << program);
        }
        ASSERT_TRUE(m_helper.waitForStarted(5000));

        UserDefaults helperDefaults(QString::fromLatin1(kHelperIdentifier));
        ASSERT_TRUE(waitUntil([&] {
            helperDefaults.sync();
            m_identifier = helperDefaults.stringValue(QStringLiteral("serviceIdentifier"));
            return !m_identifier.isEmpty();
        }, 15000)) << output().toStdString();
        m_plain.start();
        m_secure.start();
        ASSERT_TRUE(waitUntil([&] { return find(m_plain, "_vellumcast.keyID") && find(m_secure, "_vellumcast.keyID"); }, 20000))
            << "the plain record never gained the secure entries";
    }

    // The helper's service, told apart from any other helper on the network by its identifier.
    std::optional<avahi::ResolvedService> find(const avahi::ServiceBrowser& browser, const QByteArray& requiredKey) const
    {
        for (const auto& service : browser.services()) {
            if (txtValue(service.txt, "_vellumcast.identifier") == m_identifier.toUtf8() && !txtValue(service.txt, requiredKey).isEmpty())
                return service;
        }
        return std::nullopt;
    }

    // The advertised secure port once it lets the device in, and the key it presents there. A
    // name the daemon handed over from another publication can resolve to a stale port for a
    // moment, so the latest answer is tried again.
    quint16 reachSecurePort(const DevicePeer& device, std::optional<Fingerprint>* presented = nullptr)
    {
        quint16 securePort = 0;
        waitUntil([&] {
            const auto service = find(m_secure, "_vellumcast.keyID");
            if (!service)
                return false;
            auto probe = device.connect(service->port);
            auto state = std::make_shared<std::optional<Connection::State>>();
            probe->setStateHandler([state](Connection::State now, std::optional<NetError>) {
                if (now == Connection::State::ready || now == Connection::State::failed)
                    *state = now;
            });
            probe->start(device.executor());
            waitUntil([&] { return state->has_value(); }, 2000);
            if (*state == Connection::State::ready) {
                if (presented)
                    *presented = probe->peerFingerprint();
                securePort = service->port;
            }
            probe->cancel();
            return securePort != 0;
        }, 20000);
        return securePort;
    }

    // What the helper wrote to its terminal so far.
    QString output()
    {
        m_output += m_helper.readAll();
        return QString::fromUtf8(m_output);
    }

    vc::test::PrivateHome m_home;
    QProcess m_helper;
    QByteArray m_output;
    QString m_identifier;
    avahi::ServiceBrowser m_plain{QStringLiteral("_vellumcast._tcp")};
    avahi::ServiceBrowser m_secure{QStringLiteral("_vellumcast-tls._tcp")};
};

TEST_F(SecureHelperEndToEnd, DevicePrintoutOverTlsLandsInSavedPrintouts)
{
    VC_REQUIRE_AVAHI();
    startHelper();
    const avahi::ResolvedService plainService = *find(m_plain, "_vellumcast.keyID");
    const avahi::ResolvedService secureService = *find(m_secure, "_vellumcast.keyID");
    EXPECT_EQ(txtValue(plainService.txt, "_vellumcast.secure"), QByteArray("1"));
    EXPECT_EQ(txtValue(secureService.txt, "_vellumcast.type"), QByteArray("MacOS"));
    const QByteArray advertisedKeyID = txtValue(plainService.txt, "_vellumcast.keyID");
    EXPECT_EQ(txtValue(secureService.txt, "_vellumcast.keyID"), advertisedKeyID);

    // The key a device meets on the advertised port.
    DevicePeer device("phone");
    std::optional<Fingerprint> presented;
    const quint16 securePort = reachSecurePort(device, &presented);
    ASSERT_NE(securePort, 0) << "the advertised secure port never answered";
    ASSERT_TRUE(presented.has_value());
    EXPECT_EQ(QByteArray::fromStdString(presented->keyID()), advertisedKeyID)
        << "the advertised key is not the key the receiver presents";

    const QByteArray pdf = vc::test::minimalPdf(QStringLiteral("end to end"));
    vc::test::Transfer transfer(device, securePort,
                                vc::test::printoutPayload(pdf, {{"title", QStringLiteral("Ticket")},
                                                                {"senderIdentifier", QStringLiteral("PHONE-E2E")},
                                                                {"senderName", QStringLiteral("Phone")}}));
    ASSERT_TRUE(transfer.waitAccepted()) << (transfer.error() ? transfer.error()->description() : "timed out");

    const QString archived = applicationSupportFolder() + QStringLiteral("/Saved Printouts/Ticket.pdf");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(archived); }, 10000));
    QFile file(archived);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), pdf);
    const auto pinned = SecureTransferFiles::trustStore(TrustRole::Senders)->peer("PHONE-E2E", TrustRole::Senders);
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(pinned->fingerprint, device.fingerprint());
}

// A full disk, for real: the helper runs in a mount namespace of its own in which the shared
// folder is a small tmpfs. A device's printout that does not fit is answered busy (3), so the
// device keeps its document, and no part of it stays behind in the folder; a plain printout,
// which gets no answer, fails the same way. The log says why in words, not only by number.
TEST_F(SecureHelperEndToEnd, AFullDiskIsAnsweredBusyAndLoggedInWords)
{
    VC_REQUIRE_AVAHI();
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        GTEST_SKIP() << "needs root and unshare for a mount namespace of the helper's own";
    const QString shared = applicationSupportFolder();
    ASSERT_TRUE(QDir().mkpath(shared));
    startHelper({QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
                 QStringLiteral("private"), QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                 QStringLiteral("mount -t tmpfs -o size=256k,mode=0700 vc-full-disk \"$1\" && exec \"$2\""),
                 QStringLiteral("sh"), shared});
    // The folder as the helper sees it (unshare and sh exec the helper: one process).
    const QString seen = QStringLiteral("/proc/%1/root%2").arg(m_helper.processId()).arg(shared);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(seen).isDir(); }));
    QByteArray pdf = vc::test::minimalPdf(QStringLiteral("too large for the disk"));
    pdf.append(QByteArray(1 << 20, '%'));
    const QString full = QStringLiteral("Failed to save incoming data: NSPOSIXErrorDomain 28: No space left on device");

    const auto plainService = find(m_plain, "_vellumcast.keyID");
    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, plainService->port);
    ASSERT_TRUE(plain.waitForConnected(5000));
    plain.write(*plist::encode(QVariantMap{{QStringLiteral("serviceIdentifier"), QStringLiteral("archivePrintout")},
                                           {QStringLiteral("title"), QStringLiteral("Plain")},
                                           {QStringLiteral("fileData"), pdf}},
                               plist::Format::Xml));
    plain.disconnectFromHost();
    EXPECT_TRUE(waitUntil([&] { return output().count(full) >= 2; }, 15000))
        << "the copy and the archive both fail\n" << output().toStdString();
    const qsizetype plainLines = output().count(full);

    DevicePeer device("phone");
    const quint16 securePort = reachSecurePort(device);
    ASSERT_NE(securePort, 0);
    vc::test::Transfer transfer(device, securePort,
                                vc::test::printoutPayload(pdf, {{"serviceIdentifier", QStringLiteral("archivePrintout")},
                                                                {"title", QStringLiteral("Secure")}}));
    EXPECT_FALSE(transfer.waitAccepted(30000));
    EXPECT_EQ(transfer.rejectedWith(), SecureFrame::Status::busy);
    EXPECT_TRUE(waitUntil([&] {
        return vc::test::hasLineNaming(output(), QStringLiteral("SecureReceiver: printout from %1 rejected (busy)"));
    }));
    EXPECT_GT(output().count(full), plainLines) << output().toStdString();
    QStringList stored = vc::test::filesUnder(seen);
    for (const QString& file : stored.replaceInStrings(seen, QString()))
        EXPECT_FALSE(file.endsWith(QStringLiteral(".pdf")) || file.contains(QStringLiteral("/."))) << file.toStdString();
}

} // namespace
