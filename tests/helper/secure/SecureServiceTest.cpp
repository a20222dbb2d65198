// The secure receiver inside the helper: its identity, its entries in the plain service's
// record, and printouts that go all the way to the print server.
#include "helper/printserver/PrintServer.h"
#include "helper/service/PrinterService.h"
#include "helper/printserver/Presenter.h"
#include "helper/secure/ReceiverIdentity.h"
#include "helper/secure/SecureReceiver.h"

#include "SecurePeer.h"
#include "TestEnvironment.h"
#include "TestFiles.h"
#include "TxtRecordValues.h"
#include "platform/avahi/ServiceBrowser.h"
#include "security/DeviceIdentity.h"
#include "security/transfer/SecureFrame.h"
#include "support/AppSupport.h"
#include "support/Identifiers.h"
#include "support/Log.h"
#include "support/UserDefaults.h"
#include "support/identity/SecureTransferFiles.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace vc;
using vc::test::DevicePeer;
using vc::test::Transfer;
using vc::test::waitUntil;

namespace {

using vc::test::txtValue;
using vc::test::txtHasKey;

// Answers the print server's alerts as the test says and remembers what it was asked. Save
// panels wait for the test while hold is set.
class AnsweringPresenter : public HelperPresenter {
public:
    // Grows by one with each call of confirmPrinting and is not cleared between steps of a test,
    // so tests compare its size before and after or look at the last entry.
    std::vector<ConfirmationAlert> alerts;
    // The answer handed to confirmPrinting's callback. The second member of that answer stays
    // false, whatever print says.
    bool print = false;
    bool hold = false;
    // One closure per save panel that is still open, oldest first. Calling a closure ends its
    // panel without a location; a closure dropped uncalled would leave the print server waiting
    // for an answer.
    std::vector<std::function<void()>> heldPanels;

    void confirmPrinting(const ConfirmationAlert& alert, std::function<void(ConfirmationAnswer)> done) override
    {
        // Stored before done runs, because done may carry the print server's work on at once, and
        // a test that looks at the list from there on must find the alert in it.
        alerts.push_back(alert);
        done({print, false});
    }
    void runPrintDialog(std::shared_ptr<QPdfDocument>, const PrintDialogRequest&, std::function<void(bool)> done) override
    {
        done(false);
    }
    void chooseSaveLocation(const QString&, const QString&, std::function<void(std::optional<QUrl>)> done) override
    {
        // Both ways end with no location chosen; hold decides only when. The closure takes done by
        // copy, since the parameter is gone by the time the test calls it.
        if (hold)
            heldPanels.push_back([done] { done(std::nullopt); });
        else
            done(std::nullopt);
    }
    void presentSaveError(const QString&, const QString&, std::function<void(bool)> done) override { done(false); }
    void beep() override {}
};

// Runs the real print server and printer service in one process with the test and replaces only
// the user, through AnsweringPresenter. Tests call startHelper() first, except the one that works
// on the stored identity alone. The devices are DevicePeer objects that connect to the receiver's
// port, and results are read from the files, the log, the alerts and m_handled.
class SecureServiceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vc::test::ensureApplication(true); }

    // The helper's own arrangement: print server as delegate, secure receiver from the factory.
    void startHelper()
    {
        // The two objects refer to each other: the service gets the server as a bare pointer, and
        // attach() hands the service back to the server. So the server is made first and attached
        // before either is started.
        m_server = std::make_unique<PrintServer>(m_presenter, m_defaults);
        // Counts printouts whose handling ended, whether the flag says true or false, so declined
        // and cancelled ones count too.
        QObject::connect(m_server.get(), &PrintServer::printoutHandled, [this](bool) { ++m_handled; });
        m_service = std::make_unique<PrinterService>(m_server.get(), m_defaults);
        m_server->attach(*m_service);
        // Set before startService(), because the secure receiver is expected to exist as soon as
        // that call returns.
        m_service->setSecureReceiverFactory(&makeSecureReceiverForService);
        m_server->start();
        m_service->startService();
        ASSERT_NE(m_service->secureReceiver(), nullptr);
        // The port is 0 until the receiver listens. Tests pass receiver().port() straight to
        // Transfer, so they must not go on before a real port is known.
        ASSERT_TRUE(waitUntil([this] { return receiver().port() != 0; }));
    }

    SecureReceiver& receiver() const
    {
        // Valid only while the service runs: after stopService() secureReceiver() is null, and
        // dereferencing it is undefined. The cast to a reference throws std::bad_cast if the
        // factory made another type, rather than giving a null to check for.
        return dynamic_cast<SecureReceiverForService&>(*m_service->secureReceiver()).receiver();
    }

    // Declared first, so it is built before the defaults and destroyed after the server and the
    // service. Members are destroyed in reverse order, which also ends the service before the
    // server it points to.
    vc::test::PrivateHome m_home;
    UserDefaults m_defaults{QString::fromLatin1(kHelperIdentifier)};
    // Listens for the whole test. Where a line could come from an earlier step, a test opens a
    // narrower Capture of its own.
    log::Capture m_log;
    AnsweringPresenter m_presenter;
    std::unique_ptr<PrintServer> m_server;
    std::unique_ptr<PrinterService> m_service;
    int m_handled = 0;
};

TEST_F(SecureServiceTest, ReceiverIdentityKeepsTheIdentifierAlreadyStored)
{
    // A second object on the same identifier as m_defaults. The helper is not started here, so
    // nothing else creates an identity first.
    UserDefaults defaults(QString::fromLatin1(kHelperIdentifier));
    // Must be stored before the first receiverIdentity() call, which is to take over this value
    // and not make up a new one.
    defaults.setValue(QStringLiteral("uuid"), QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));

    const auto created = SecureTransferIdentity::receiverIdentity(QStringLiteral("uuid"), defaults);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->identifier(), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    EXPECT_TRUE(m_log.contains(QStringLiteral("SecureTransfer: receiver identity created (keyID %1)")
                                   .arg(QString::fromStdString(created->keyID()))));

    // The same call again now takes the other path: it finds the key made above and loads it. An
    // equal keyID shows that no second key was generated, which devices that remember the first
    // would notice.
    const auto loaded = SecureTransferIdentity::receiverIdentity(QStringLiteral("uuid"), defaults);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->keyID(), created->keyID());
    EXPECT_EQ(loaded->identifier(), created->identifier());
    EXPECT_TRUE(m_log.contains("SecureTransfer: receiver identity loaded"));
    // Neither creating nor loading may rewrite the stored identifier.
    EXPECT_EQ(defaults.stringValue(QStringLiteral("uuid")), QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"));
}

TEST_F(SecureServiceTest, ServiceTakesTheReceiverIdentifierAndStopsTheReceiver)
{
    startHelper();
    // The plain service, the stored default and the secure receiver must name one and the same
    // identifier; a device could not match the two services otherwise.
    EXPECT_EQ(m_service->identifier(), receiver().identifier());
    EXPECT_EQ(m_defaults.stringValue(QStringLiteral("uuid")), receiver().identifier());
    // Copied while the receiver exists, because receiver() must not be called after stopService().
    const quint16 port = receiver().port();

    m_service->stopService();
    EXPECT_EQ(m_service->secureReceiver(), nullptr);
    EXPECT_FALSE(m_service->secureTransferAvailable());
    DevicePeer device;
    Transfer refused(device, port, vc::test::printoutPayload(vc::test::minimalPdf()));
    // A false result alone could also mean a refusal. The check on rejectedWith() below tells
    // silence from an answer.
    EXPECT_FALSE(refused.waitAccepted(3000));
    EXPECT_FALSE(refused.rejectedWith().has_value()) << "nobody listens any more, so nobody answers";
}

TEST_F(SecureServiceTest, ArchivedPrintoutLandsInSavedPrintoutsAndItsSenderIsPinned)
{
    startHelper();
    DevicePeer device("tablet");
    const QByteArray pdf = vc::test::minimalPdf(QStringLiteral("archived"));
    // No serviceIdentifier is given, so the payload's own default applies, and the printout ends
    // in Saved Printouts. The title becomes the file name: "Boarding pass" is looked for as
    // "Boarding pass.pdf".
    const QVariantMap extra{{"title", QStringLiteral("Boarding pass")},
                            {"senderIdentifier", QStringLiteral("TABLET-1")},
                            {"senderName", QStringLiteral("Tablet")}};
    Transfer transfer(device, receiver().port(), vc::test::printoutPayload(pdf, extra));
    ASSERT_TRUE(transfer.waitAccepted()) << (transfer.error() ? transfer.error()->description() : "timed out");

    const QString archived = applicationSupportFolder() + QStringLiteral("/Saved Printouts/Boarding pass.pdf");
    // Acceptance is the receiver's answer to the device; the file may get its final place a little
    // later, so the test polls for up to 5 seconds.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(archived); }, 5000));
    QFile file(archived);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), pdf);
    EXPECT_TRUE(m_presenter.alerts.empty()) << "archiving never asks";

    // The pin is looked up by the senderIdentifier from the payload, not by the name given to
    // DevicePeer or the display name. The fingerprint then ties that identifier to the certificate
    // of this device.
    const auto pinned = SecureTransferFiles::trustStore(TrustRole::Senders)->peer("TABLET-1", TrustRole::Senders);
    ASSERT_TRUE(pinned.has_value());
    EXPECT_EQ(pinned->fingerprint, device.fingerprint());
    EXPECT_EQ(pinned->displayName, "Tablet");
}

// While eight printouts wait for the user's answer, a device is told busy before the helper keeps
// anything of its printout; one for Saved Printouts, which waits for nobody, still goes through,
// and once the user answered one, the device gets in again. Nothing that was accepted is lost.
TEST_F(SecureServiceTest, AFullWaitingRoomIsAnsweredBusy)
{
    startHelper();
    // Set before the first transfer. Otherwise each panel would be answered at once, its place
    // given back, and the room would never fill.
    m_presenter.hold = true;
    DevicePeer device("laptop");
    // The title also goes into the document's text, so printouts with different titles differ in
    // content as well as in name.
    const auto payload = [](const char* service, const char* title) {
        return vc::test::printoutPayload(vc::test::minimalPdf(QString::fromLatin1(title)),
                                         {{"serviceIdentifier", QString::fromLatin1(service)},
                                          {"title", QString::fromLatin1(title)}});
    };
    // All eight carry the same title, which shows that places are counted per printout and not per
    // name.
    for (int i = 0; i < 8; ++i) {
        Transfer waiting(device, receiver().port(), payload("saveToPDF", "Waiting"));
        ASSERT_TRUE(waiting.waitAccepted()) << i;
    }
    EXPECT_EQ(m_server->waitingRoom().printouts(), 8);

    Transfer ninth(device, receiver().port(), payload("saveToPDF", "Ninth"));
    EXPECT_FALSE(ninth.waitAccepted());
    EXPECT_EQ(ninth.rejectedWith(), SecureFrame::Status::busy);
    // The log is polled separately, since the device may have its answer before the line can be
    // seen here.
    EXPECT_TRUE(waitUntil([this] {
        return vc::test::hasLineNaming(m_log.lines().join(u'\n'), QStringLiteral("SecureReceiver: printout from %1 rejected (busy)"));
    }));

    // Sent while the room still holds eight, so getting in proves that this kind takes no place
    // there.
    Transfer archived(device, receiver().port(), payload("archivePrintout", "Kept anyway"));
    ASSERT_TRUE(archived.waitAccepted());
    EXPECT_TRUE(waitUntil([] {
        return QFile::exists(applicationSupportFolder() + QStringLiteral("/Saved Printouts/Kept anyway.pdf"));
    }));

    // Eight printouts wait but one panel is open: the print server shows the next panel only after
    // the current one is answered.
    ASSERT_TRUE(waitUntil([this] { return m_presenter.heldPanels.size() == 1; }));
    // The list is emptied before the closure runs. Answering may open the next panel at once,
    // which appends to heldPanels; clearing the list afterwards would lose that panel, and
    // appending could move the closure while it runs.
    std::exchange(m_presenter.heldPanels, {}).front()();
    // Eight less the one just answered. Waiting for 7 matters, because the tenth would be told
    // busy if it arrived before the place was free.
    ASSERT_TRUE(waitUntil([this] { return m_server->waitingRoom().printouts() == 7; }));
    Transfer tenth(device, receiver().port(), payload("saveToPDF", "Tenth"));
    EXPECT_TRUE(tenth.waitAccepted());

    // Every accepted printout gets its panel, one after the other.
    for (int answered = 0; answered < 8; ++answered) {
        // Eight rounds: the seven left from the first batch and the tenth. A new panel must appear
        // before it can be answered, so each round waits for it.
        ASSERT_TRUE(waitUntil([this] { return m_presenter.heldPanels.size() == 1; })) << answered;
        std::exchange(m_presenter.heldPanels, {}).front()();
    }
    // Ten is one panel answered early, eight answered in the loop and the archived printout. The
    // ninth was refused and does not count.
    EXPECT_TRUE(waitUntil([this] { return m_handled == 10; })) << m_handled;
    EXPECT_EQ(m_server->waitingRoom().printouts(), 0);
    EXPECT_FALSE(QDir(applicationSupportFolder() + QStringLiteral("/Incoming")).exists(QStringLiteral("Ninth.pdf")));
}

// "Accepted" lets the device drop its document, so it is said only once the printout is safe on
// disk. With a folder the copy cannot be written into (a link that leads nowhere in place of
// "Incoming", or of "Saved Printouts" for a printout bound there) the device hears busy and may
// try again, the log says why in words, and no part of the document stays behind.
TEST_F(SecureServiceTest, AcceptedOnlyOnceThePrintoutIsOnDisk)
{
    // The second row shows that a printout bound for Saved Printouts depends on "Incoming" too: a
    // broken link there makes it busy as well.
    const struct { const char* folder; const char* service; } cases[] = {
        {"Incoming", "saveToPDF"},
        {"Incoming", "archivePrintout"},
        {"Saved Printouts", "archivePrintout"},
    };
    // The links are placed inside this folder, and making a link does not create the folder above
    // it.
    ensureApplicationSupportFolder();
    startHelper();
    // Matters for the retry at the end: the open panel keeps that printout waiting while its copy
    // in "Incoming" is inspected.
    m_presenter.hold = true;
    DevicePeer device("phone");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " for " + c.service);
        // Fresh for each case. The busy line reads alike in all three, so with m_log the first
        // case's line would satisfy the later ones.
        log::Capture log;
        const QString folder = applicationSupportFolder() + QLatin1Char('/') + QString::fromLatin1(c.folder);
        // Clears the name whether a real folder or a link stands there: the first call removes a
        // folder with its content, the second a link or file. QFile::link() fails if the name is
        // taken.
        QDir(folder).removeRecursively();
        QFile::remove(folder);
        // The target does not exist, so the name is occupied but nothing can be opened beneath it.
        // That is where error 2, ENOENT, in the log line below comes from.
        ASSERT_TRUE(QFile::link(m_home.path() + QStringLiteral("/nowhere"), folder));

        Transfer transfer(device, receiver().port(),
                          vc::test::printoutPayload(vc::test::minimalPdf(QStringLiteral("kept by the device")),
                                                    {{"serviceIdentifier", QString::fromLatin1(c.service)},
                                                     {"title", QStringLiteral("Ticket")}}));
        EXPECT_FALSE(transfer.waitAccepted());
        EXPECT_EQ(transfer.rejectedWith(), SecureFrame::Status::busy);
        EXPECT_TRUE(waitUntil([&] {
            return vc::test::hasLineNaming(log.lines().join(u'\n'), QStringLiteral("SecureReceiver: printout from %1 rejected (busy)"));
        }));
        EXPECT_TRUE(log.contains("NSPOSIXErrorDomain 2: No such file or directory")) << log.lines().join('\n').toStdString();
        // Removes the link itself, not its target, so the next case and the retry do not meet it
        // again.
        QFile::remove(folder);
        // Searches the whole support folder, so a partial copy left in the folder that was still
        // usable would be found as well.
        for (const QString& file : vc::test::filesUnder(applicationSupportFolder()))
            EXPECT_FALSE(file.endsWith(QStringLiteral(".pdf"))) << file.toStdString();
        EXPECT_EQ(m_server->waitingRoom().printouts(), 0) << "a refused printout holds no place";
    }
    // Covers all three refusals together. The retry below can then expect the count to be exactly
    // 1.
    EXPECT_EQ(m_handled, 0) << "nothing was handed to the print server";

    // Tried again once the folders are back: accepted, and the copy written before the answer is
    // the one the print server keeps while the printout waits; the document is not written twice.
    const QByteArray pdf = vc::test::minimalPdf(QStringLiteral("held"));
    Transfer again(device, receiver().port(),
                   vc::test::printoutPayload(pdf, {{"serviceIdentifier", QStringLiteral("saveToPDF")},
                                                   {"title", QStringLiteral("Ticket")}}));
    ASSERT_TRUE(again.waitAccepted());
    ASSERT_TRUE(waitUntil([this] { return m_presenter.heldPanels.size() == 1; }));
    const QString incoming = applicationSupportFolder() + QStringLiteral("/Incoming");
    // Hidden files are listed too, so a leftover temporary file with a leading dot would show. The
    // single plain name "Ticket.pdf" also rules out a second copy under another name.
    EXPECT_EQ(QDir(incoming).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("Ticket.pdf")});
    QFile copy(incoming + QStringLiteral("/Ticket.pdf"));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), pdf);
    std::exchange(m_presenter.heldPanels, {}).front()();
    // The panel was cancelled, yet the printout counts as handled. The folder is checked only
    // after this, when the copy has to be gone.
    ASSERT_TRUE(waitUntil([this] { return m_handled == 1; }));
    EXPECT_TRUE(QDir(incoming).entryList(QDir::Files | QDir::Hidden).isEmpty()) << "gone once handled";
}

TEST_F(SecureServiceTest, PlainRecordCarriesTheKeyIDOfThePresentedCertificateWhileRegistered)
{
    VC_REQUIRE_AVAHI();
    startHelper();
    // Registration runs through the Avahi daemon and takes its time, hence 15 seconds instead of
    // the default wait.
    ASSERT_TRUE(waitUntil([this] { return m_service->secureTransferAvailable(); }, 15000));
    ASSERT_TRUE(waitUntil([this] { return txtHasKey(m_service->txtRecord(), "_vellumcast.secure"); }));
    // One snapshot serves all comparisons below, so a later update of the record cannot mix two
    // states.
    const TxtRecord record = m_service->txtRecord();
    EXPECT_EQ(txtValue(record, "_vellumcast.secure"), QByteArray("1"));

    // The key a device meets on the TLS connection is the one the record names.
    DevicePeer device;
    auto connection = device.connect(receiver().port());
    bool ready = false;
    // Set before start() so that no state is missed. Once true, ready stays true, even if the
    // connection moves on to another state before the test looks.
    connection->setStateHandler([&](Connection::State state, std::optional<NetError>) {
        ready = ready || state == Connection::State::ready;
    });
    connection->start(device.executor());
    ASSERT_TRUE(waitUntil([&] { return ready; }));
    ASSERT_TRUE(connection->peerFingerprint().has_value());
    EXPECT_EQ(txtValue(record, "_vellumcast.keyID"), QByteArray::fromStdString(connection->peerFingerprint()->keyID()));
    EXPECT_EQ(txtValue(record, "_vellumcast.keyID").size(), 22);
    connection->cancel();

    // The secure service itself, as a browser on the network sees it.
    avahi::ServiceBrowser browser(QStringLiteral("_vellumcast-tls._tcp"));
    browser.start();
    // Other receivers may be on the same network: this one is known by its identifier.
    std::optional<avahi::ResolvedService> found;
    // The match is copied into found, because the browser's list may change while the other checks
    // run. Services with another identifier are passed over.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& service : browser.services()) {
            if (txtValue(service.txt, "_vellumcast.identifier") == m_service->identifier().toUtf8())
                found = service;
        }
        return found.has_value();
    }, 15000));
    EXPECT_EQ(found->port, receiver().port());
    EXPECT_EQ(txtValue(found->txt, "_vellumcast.type"), QByteArray("MacOS"));
    // Plain record, TLS certificate and secure record must name the same key. The first two were
    // compared above, so this closes the triangle.
    EXPECT_EQ(txtValue(found->txt, "_vellumcast.keyID"), txtValue(record, "_vellumcast.keyID"));
}

TEST_F(SecureServiceTest, AlertsTellNewKnownAndChangedSendersApart)
{
    VC_REQUIRE_CUPS();
    startHelper();
    ASSERT_FALSE(vc::test::testPrinter().isEmpty());
    // Declining also shows that a sender becomes known by having sent, not by having been printed:
    // the second alert below treats the device as known although its first printout was refused.
    m_presenter.print = false;
    const QVariantMap extra{{"serviceIdentifier", QStringLiteral("printToDefault")},
                            {"senderIdentifier", QStringLiteral("PHONE-7")},
                            {"senderName", QStringLiteral("Phone")}};
    // Sends one printout and returns the alert it caused. The size is taken beforehand, so an
    // alert from an earlier call cannot be mistaken for the new one. If none arrives, an empty
    // alert comes back and the caller's checks fail instead of reading past the list.
    const auto send = [&](const DevicePeer& device) {
        const std::size_t before = m_presenter.alerts.size();
        Transfer transfer(device, receiver().port(), vc::test::printoutPayload(vc::test::minimalPdf(), extra));
        EXPECT_TRUE(transfer.waitAccepted()) << "the sender is told accepted; the user decides";
        EXPECT_TRUE(waitUntil([&] { return m_presenter.alerts.size() == before + 1; }));
        return m_presenter.alerts.size() == before + 1 ? m_presenter.alerts.back() : ConfirmationAlert{};
    };

    DevicePeer original("original");
    const ConfirmationAlert first = send(original);
    // The title is the payload's default, as extra sets none. U+2068 and U+2069 are invisible
    // marks that isolate the text direction of inserted names; they belong to the string and have
    // to match.
    EXPECT_TRUE(first.messageText.startsWith(QString::fromUtf8("Print \u201C\u2068Secure test\u2069\u201D on "))) << first.messageText.toStdString();
    EXPECT_EQ(first.informativeText, QString::fromUtf8("\u201C\u2068Phone\u2069\u201D sent this document over an encrypted connection. "
                                                       "It has not sent documents to this computer before."));
    EXPECT_TRUE(first.hasSuppressionBox());
    EXPECT_FALSE(first.critical);

    // Same device and same senderIdentifier as before, so now the sender's name moves into the
    // question itself.
    const ConfirmationAlert known = send(original);
    EXPECT_EQ(known.messageText, QString::fromUtf8("Print \u201C\u2068Secure test\u2069\u201D from \u2068Phone\u2069?"));
    EXPECT_TRUE(known.informativeText.startsWith("The document was sent over an encrypted connection and will print on "))
        << known.informativeText.toStdString();
    EXPECT_TRUE(known.hasSuppressionBox());

    // Even on a printer the user chose to print on without asking, a changed key asks first.
    m_defaults.setValue(QString::fromLatin1(kPrintersPrintingWithoutAsking), QStringList{vc::test::testPrinter()});
    // Sends the same extra, so it claims to be PHONE-7, but it is another DevicePeer with its own
    // certificate. The mismatch with the pinned fingerprint is what makes the identity count as
    // changed.
    DevicePeer impostor("impostor");
    const ConfirmationAlert changed = send(impostor);
    EXPECT_TRUE(changed.critical);
    // Without the box the user cannot switch off the question on the strength of a printout whose
    // sender does not match its pin.
    EXPECT_FALSE(changed.hasSuppressionBox());
    EXPECT_TRUE(changed.informativeText.startsWith("This device presented a different identity than before."))
        << changed.informativeText.toStdString();
    EXPECT_EQ(changed.messageText, QString::fromUtf8("Print \u201C\u2068Secure test\u2069\u201D from \u2068Phone\u2069?"));
    EXPECT_TRUE(waitUntil([this] { return m_handled == 3; })) << "each declined printout still ends its action";
}

} // namespace
