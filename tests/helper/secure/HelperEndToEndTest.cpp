// The real VellumcastHelper program, found and fed the way a device does it: browse both of its
// services, check that the plain record names the key the TLS listener presents, send a printout
// for "archivePrintout" and find it in Saved Printouts with its sender pinned.
#include "SecurePeer.h"
#include "TestEnvironment.h"
#include "TxtRecordValues.h"
#include "platform/avahi/ServiceBrowser.h"
#include "security/transfer/SecureFrame.h"
#include "support/AppSupport.h"
#include "support/Identifiers.h"
#include "support/SecureTransferFiles.h"
#include "support/UserDefaults.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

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

    vc::test::PrivateHome m_home;
    QProcess m_helper;
};

TEST_F(SecureHelperEndToEnd, DevicePrintoutOverTlsLandsInSavedPrintouts)
{
    VC_REQUIRE_AVAHI();
    // A copy of its own: the helper ends older instances started from the same file, and other
    // tests may run the build's helper at the same time.
    const QString program = m_home.path() + QStringLiteral("/VellumcastHelper");
    ASSERT_TRUE(QFile::copy(QStringLiteral(VC_HELPER_PROGRAM), program));
    m_helper.setProcessChannelMode(QProcess::ForwardedChannels);
    m_helper.start(program, {});
    ASSERT_TRUE(m_helper.waitForStarted(5000));

    UserDefaults helperDefaults(QString::fromLatin1(kHelperIdentifier));
    QString identifier;
    ASSERT_TRUE(waitUntil([&] {
        helperDefaults.sync();
        identifier = helperDefaults.stringValue(QStringLiteral("serviceIdentifier"));
        return !identifier.isEmpty();
    }, 15000));

    // Both services, told apart from any other helper on the network by the identifier.
    avahi::ServiceBrowser plain(QStringLiteral("_vellumcast._tcp"));
    avahi::ServiceBrowser secure(QStringLiteral("_vellumcast-tls._tcp"));
    plain.start();
    secure.start();
    const auto find = [&](const avahi::ServiceBrowser& browser, const QByteArray& requiredKey) -> std::optional<avahi::ResolvedService> {
        for (const auto& service : browser.services()) {
            if (txtValue(service.txt, "_vellumcast.identifier") == identifier.toUtf8() && !txtValue(service.txt, requiredKey).isEmpty())
                return service;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil([&] { return find(plain, "_vellumcast.keyID") && find(secure, "_vellumcast.keyID"); }, 20000))
        << "the plain record never gained the secure entries";
    const avahi::ResolvedService plainService = *find(plain, "_vellumcast.keyID");
    const avahi::ResolvedService secureService = *find(secure, "_vellumcast.keyID");
    EXPECT_EQ(txtValue(plainService.txt, "_vellumcast.secure"), QByteArray("1"));
    EXPECT_EQ(txtValue(secureService.txt, "_vellumcast.type"), QByteArray("MacOS"));
    const QByteArray advertisedKeyID = txtValue(plainService.txt, "_vellumcast.keyID");
    EXPECT_EQ(txtValue(secureService.txt, "_vellumcast.keyID"), advertisedKeyID);

    // The key a device meets on the advertised port. A name the daemon handed over from another
    // publication can resolve to a stale port for a moment, so the latest answer is tried again.
    DevicePeer device("phone");
    std::optional<Fingerprint> presented;
    quint16 securePort = 0;
    ASSERT_TRUE(waitUntil([&] {
        const auto service = find(secure, "_vellumcast.keyID");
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
            presented = probe->peerFingerprint();
            securePort = service->port;
        }
        probe->cancel();
        return securePort != 0;
    }, 20000)) << "the advertised secure port never answered";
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

} // namespace
