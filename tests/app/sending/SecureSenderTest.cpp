// The secure sender against a TLS receiver of our own on loopback, found through the real
// avahi-daemon: how each answer ends, the pin, the key check before any byte, the waits and
// cancelling.
#include "tests/app/AppTestSupport.h"
#include "tests/app/sending/FakeDevice.h"
#include "WaitUntil.h"
#include "FreePort.h"
#include "platform/avahi/ServicePublisher.h"
#include "app/sending/SecureSender.h"
#include "app/sending/SecureSenderContext.h"
#include "app/sending/SecureServiceBrowser.h"
#include "security/DeviceIdentity.h"
#include "security/TrustStore.h"
#include "security/TrustStoreBackend.h"
#include "support/text/ForeignText.h"
#include "support/Log.h"
#include "support/Plist.h"
#include "support/identity/SecureTransferFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QUuid>

#include <gtest/gtest.h>

using namespace vc;
using namespace std::chrono_literals;
using sending::SecureSender;
using sending::SecureSenderContext;
using sending::SecureServiceBrowser;
using test::FakeDevice;
using test::waitUntil;
using Answer = FakeDevice::SecureAnswer;

namespace {

// "senderName" is stale on purpose: the first test below checks that the sender replaces it with
// the computer's name.
const QVariantMap kPrintout{{QStringLiteral("fileName"), QStringLiteral("Ticket.pdf")},
                            {QStringLiteral("fileData"), QByteArray("%PDF-1.4 ticket")},
                            {QStringLiteral("senderName"), QStringLiteral("stale")}};

// What the handlers of one transfer reported. A success completes with no error, so "ended" is
// needed to tell it from a transfer that is still running.
struct Outcome {
    bool ended = false;
    std::optional<AppError> error;
    QList<double> progress;
};

// Gives each test its own browser, device name and identifier. device() publishes under the
// current name and identifier and sender() aims at the same two, so a test joins both ends without
// passing anything between them. Members are built in the order of declaration and destroyed in
// reverse, so the library is there before the browser and outlives it.
class SecureSending : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp and keeps the test body from running, so the browser is
        // started only where there is a daemon to talk to.
        if (!test::hasAvahi())
            GTEST_SKIP() << "no avahi-daemon: " << test::skipReason().toStdString();
        browser.start();
    }

    // Each call builds a new context. What a context remembers, such as a failed identity load, is
    // therefore shared only by senders that are given the same one.
    std::shared_ptr<SecureSenderContext> context(SecureSenderContext::IdentityLoader loader = sending::senderIdentity)
    {
        return std::make_shared<SecureSenderContext>(
            std::move(loader), [] { return SecureTransferFiles::trustStore(TrustRole::Receivers); }, browser);
    }

    // A device of our own that answers as told, published with a fresh name and identifier.
    std::unique_ptr<FakeDevice> device(Answer answer, bool publish = true)
    {
        auto made = std::make_unique<FakeDevice>();
        EXPECT_TRUE(made->listenSecure(answer));
        QString error;
        // Without publishing, the device listens but nobody can find it. Tests use that to
        // announce its port themselves, later or after a wrong one.
        if (publish)
            EXPECT_TRUE(made->publishSecure(name, identifier, &error)) << error.toStdString();
        return made;
    }

    // Reads name and identifier at the time of the call, so a test that changes them must do so
    // first. The handlers hold a reference to the outcome, which therefore has to be declared
    // before the sender and outlive it. An empty context means a fresh one.
    std::unique_ptr<SecureSender> sender(Outcome& outcome, std::shared_ptr<SecureSenderContext> with = {},
                                         std::optional<QString> senderIdentifier = QStringLiteral("HELPER-ID"))
    {
        auto made = std::make_unique<SecureSender>(SecureSender::dictionaryBody(kPrintout), identifier, name,
                                                   senderIdentifier, with ? with : context());
        made->setProgressHandler([&outcome](double fraction) { outcome.progress << fraction; });
        made->setCompletionHandler([&outcome](const std::optional<AppError>& error) {
            // Checked before the flag is set, so each further completion is reported while the
            // first one passes.
            EXPECT_FALSE(outcome.ended) << "a second completion";
            outcome.ended = true;
            outcome.error = error;
        });
        return made;
    }

    // Looks the receiver up by its identifier; the device name plays no part in finding a pin.
    std::optional<TrustedPeer> pin() const
    {
        return SecureTransferFiles::trustStore(TrustRole::Receivers)->peer(identifier.toStdString(), TrustRole::Receivers);
    }

    test::Library library;
    SecureServiceBrowser browser;
    // Eight hex digits of a new UUID, as in "Tablet 3f9a01bc", keep this run apart from services
    // that other runs have announced on the same network.
    QString name = QStringLiteral("Tablet ") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
};

// One receiver serves all the cases and only its answer changes. They also share one trust store
// and one identifier, so the accepted case has to come last: its pin stays, and a failure case
// after it would find that pin and break the check for none.
TEST_F(SecureSending, eachAnswerOfTheReceiverEndsTheTransferItsOwnWay)
{
    auto receiver = device(Answer::busy);
    struct Case {
        const char* reason;
        Answer answer;
        std::optional<SecureSender::ErrorCode> code;
        QString text;
    };
    // Failures first: a first transfer that fails leaves no pin.
    const Case cases[] = {
        {"busy", Answer::busy, SecureSender::busy, QStringLiteral("“%1” is busy. Try again in a moment.")},
        {"too large", Answer::tooLarge, SecureSender::tooLarge, QStringLiteral("The document is too large for “%1”.")},
        {"invalid", Answer::invalid, SecureSender::invalid, QStringLiteral("“%1” could not accept the document.")},
        {"a byte outside the statuses", Answer::unknownByte, SecureSender::invalid,
         QStringLiteral("“%1” could not accept the document.")},
        {"silence past the confirmation time", Answer::silent, SecureSender::noConfirmation,
         QStringLiteral("“%1” did not confirm receiving the document.")},
        {"a close without a status byte", Answer::closeWithoutByte, SecureSender::noConfirmation,
         QStringLiteral("“%1” did not confirm receiving the document.")},
        {"accepted", Answer::accepted, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        // Has to be set before start(), as the receiver still holds the answer of the case before.
        receiver->setSecureAnswer(c.answer);
        Outcome outcome;
        auto transfer = sender(outcome);
        // Silence is waited out for a shortened confirmation time here; the real one is 30 s.
        transfer->setTiming({.confirmationTimeout = 0.5});
        transfer->start();
        EXPECT_FALSE(outcome.ended) << "start() never calls back itself";
        ASSERT_TRUE(waitUntil([&] { return outcome.ended; }, 20000));
        if (c.code) {
            // Ends the test when there is no error, because the lines below dereference it.
            ASSERT_TRUE(outcome.error.has_value());
            EXPECT_EQ(outcome.error->domain, QStringLiteral("SecureSender"));
            EXPECT_EQ(outcome.error->code, *c.code);
            EXPECT_EQ(outcome.error->description, QStringLiteral("Failed to print to device"));
            // The expected name is wrapped in invisible isolation characters, so comparing with
            // the bare name would fail although both look alike when printed.
            EXPECT_EQ(outcome.error->failureReason, c.text.arg(text::isolated(name)));
            EXPECT_TRUE(outcome.error->recoveryOptions.isEmpty());
            EXPECT_FALSE(pin().has_value()) << "only an accepted transfer pins the receiver";
        } else {
            // The message is built only when the expectation fails, which is when an error is
            // present, so the dereference never meets an empty optional.
            EXPECT_FALSE(outcome.error.has_value()) << outcome.error->failureReason.toStdString();
            ASSERT_FALSE(outcome.progress.isEmpty());
            // The last report has to be exactly 1.0, not merely close to it; the list was checked
            // first because constLast() needs an element.
            EXPECT_EQ(outcome.progress.constLast(), 1.0);
            const auto pinned = pin();
            ASSERT_TRUE(pinned.has_value());
            // The pin must hold the key that the receiver really presented. The raw values are
            // copied into Bytes so that both sides have one type to compare.
            EXPECT_EQ(Bytes(pinned->fingerprint.rawValue().begin(), pinned->fingerprint.rawValue().end()),
                      receiver->secureKeyFingerprint());
            // Stored as the plain name, without the isolation characters that the alert texts put
            // around it.
            EXPECT_EQ(pinned->displayName, name.toStdString());
        }
    }
    // What went over the wire: the printout with who sent it, "senderName" replaced.
    const auto sent = plist::decode(receiver->securePayloads().constLast());
    ASSERT_TRUE(sent.has_value());
    const QVariantMap dictionary = sent->toMap();
    // Entries other than the sender's details must come through unchanged.
    EXPECT_EQ(dictionary.value(QStringLiteral("fileData")).toByteArray(), QByteArray("%PDF-1.4 ticket"));
    EXPECT_EQ(dictionary.value(QStringLiteral("senderIdentifier")).toString(), QStringLiteral("HELPER-ID"));
    EXPECT_EQ(dictionary.value(QStringLiteral("senderName")).toString(), SecureSender::computerName());
    // Guards the line above: a missing "senderName" decodes to an empty string and would match an
    // empty computer name.
    EXPECT_FALSE(SecureSender::computerName().isEmpty());
}

// A receiver whose key differs from its pin is refused in the handshake: not one byte of the
// printout reaches it, the pin stays, and the alert offers the Trusted Devices window.
TEST_F(SecureSending, aChangedKeyIsRefusedBeforeAnyByteAndOffersTrustedDevices)
{
    // The device keeps its name and identifier throughout, so after the key rotation the pin of
    // the first transfer still applies to it.
    auto receiver = device(Answer::accepted);
    {
        // The scope destroys the first sender before the key is changed.
        Outcome first;
        auto transfer = sender(first);
        transfer->start();
        ASSERT_TRUE(waitUntil([&] { return first.ended; }, 20000));
        ASSERT_FALSE(first.error.has_value());
    }
    const auto pinned = pin();
    ASSERT_TRUE(pinned.has_value());
    receiver->rotateKey();
    // Both counts are taken after the first transfer, which already added to them; the second one
    // is judged by whether they move.
    const int handshakes = receiver->secureHandshakes();
    const int frames = int(receiver->securePayloads().size());

    // Starts only now, so the line looked for below can't come from the first transfer.
    log::Capture log;
    Outcome outcome;
    auto transfer = sender(outcome);
    transfer->start();
    ASSERT_TRUE(waitUntil([&] { return outcome.ended; }, 20000));
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->code, SecureSender::keyChanged);
    EXPECT_EQ(outcome.error->description, QStringLiteral("Can’t verify “%1”").arg(text::isolated(name)));
    EXPECT_TRUE(outcome.error->failureReason.startsWith(QStringLiteral("This device presented a different identity than before.")));
    // The order matters: recover() takes an index into this list, so 0 is OK and 1 is Trusted
    // Devices.
    EXPECT_EQ(outcome.error->recoveryOptions, (QStringList{QStringLiteral("OK"), QStringLiteral("Trusted Devices…")}));
    EXPECT_TRUE(log.contains(QStringLiteral("SecureSender: receiver presented a different key; nothing was sent")));
    // Tells a refusal during the handshake from a sender that never connected, which would leave
    // the two counts below unchanged as well.
    EXPECT_GT(receiver->secureAccepted(), 1) << "the second transfer did connect";
    EXPECT_EQ(receiver->secureHandshakes(), handshakes) << "the handshake must fail before the printout goes out";
    EXPECT_EQ(receiver->securePayloads().size(), frames);
    EXPECT_EQ(pin(), pinned) << "a refused key changes no pin";

    int shown = 0;
    sending::setShowTrustedDevices([&] { ++shown; });
    // The hook is global and its lambda refers to a local variable, so it has to be cleared
    // however the test ends, a failed ASSERT included.
    const auto resetHook = qScopeGuard([] { sending::setShowTrustedDevices({}); });
    ASSERT_TRUE(outcome.error->recover);
    outcome.error->recover(0);
    outcome.error->recover(1);
    // Read right after both calls and before any waiting: a hook called straight from recover()
    // would already have counted 1.
    EXPECT_EQ(shown, 0) << "the window opens after the alert has closed, not inside it";
    EXPECT_TRUE(waitUntil([&] { return shown == 1; }, 1000));
    // A condition that never holds makes waitUntil a plain pause. A call caused by OK may arrive a
    // little later than the expected one, and this gives it time to raise the count to 2.
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(shown, 1) << "OK opens nothing";
}

// The two halves can share one name and identifier because the first publishes nothing, so the
// second starts with no service known under them.
TEST_F(SecureSending, aServiceThatAppearsWithinThreeSecondsIsUsedAndOneThatDoesNotIsUnavailable)
{
    {
        SCOPED_TRACE("never appears");
        QElapsedTimer elapsed;
        elapsed.start();
        Outcome outcome;
        auto transfer = sender(outcome);
        transfer->start();
        ASSERT_TRUE(waitUntil([&] { return outcome.ended; }, 10000));
        // The wait is three seconds. The lower bound leaves 100 ms for timers that fire early, the
        // upper one 1.5 s for a slow machine; an error at once or a longer wait falls outside.
        EXPECT_GE(elapsed.elapsed(), 2900);
        EXPECT_LT(elapsed.elapsed(), 4500);
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_EQ(outcome.error->code, SecureSender::serviceUnavailable);
        EXPECT_EQ(outcome.error->failureReason,
                  QStringLiteral("“%1” offers encrypted transfer, but it could not be reached. Nothing was sent.")
                      .arg(text::isolated(name)));
    }
    {
        SCOPED_TRACE("appears after the send began");
        Outcome outcome;
        auto transfer = sender(outcome);
        transfer->start();
        // Lets the sender begin waiting with no service in sight. About 2.7 s of its three are
        // then left for the device to be published and found.
        waitUntil([] { return false; }, 300);
        auto receiver = device(Answer::accepted);
        ASSERT_TRUE(waitUntil([&] { return outcome.ended; }, 10000));
        EXPECT_FALSE(outcome.error.has_value()) << outcome.error->failureReason.toStdString();
        EXPECT_EQ(receiver->securePayloads().size(), 1);
    }
}

// The device is announced anew on another port (it restarted) while the sender's connection
// waits on the old one: the next attempt goes to the new port, well before the deadline.
TEST_F(SecureSending, aDeviceAnnouncedAnewWhileTheConnectionWaitsIsReachedWhereItIsNow)
{
    // Listens but stays unannounced, because the test first has to announce a different port under
    // its name.
    auto receiver = device(Answer::accepted, false);
    // Both announcements carry this same record, so to the sender they are one device that has
    // moved, not two.
    const TxtRecord txt{{"_vellumcast.identifier", identifier.toStdString()}};
    auto publisher = std::make_unique<avahi::ServicePublisher>();
    QString error;
    // A port other than the receiver's, so the attempts made before the new announcement can't
    // deliver anything.
    ASSERT_TRUE(publisher->publish(name, QStringLiteral("_vellumcast-tls._tcp"), test::freePort(), txt, &error));
    // The browser must know the service before the start; otherwise the sender would begin by
    // waiting for it and not by connecting to the old port.
    ASSERT_TRUE(waitUntil([&] { return browser.hasInstance(identifier, name); }, 15000));
    Outcome outcome;
    auto transfer = sender(outcome);
    transfer->setTiming({.connectionDeadline = 10s});
    transfer->start();
    waitUntil([] { return false; }, 1500);
    // Attempts that fail on the old port must not end the transfer while its deadline is still
    // running.
    ASSERT_FALSE(outcome.ended);

    publisher->withdraw();
    publisher = std::make_unique<avahi::ServicePublisher>();
    // Same name and identifier, now with the port the receiver listens on.
    ASSERT_TRUE(publisher->publish(name, QStringLiteral("_vellumcast-tls._tcp"), receiver->securePort(), txt, &error));
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(waitUntil([&] { return outcome.ended; }, 20000));
    EXPECT_FALSE(outcome.error.has_value()) << outcome.error->failureReason.toStdString();
    // About 1.5 s of the 10 s deadline had passed at the new announcement, leaving some 8.5 s.
    // Finishing within 7 s shows that the new port was taken up on its own and not by a last try
    // at the end.
    EXPECT_LT(elapsed.elapsed(), 7000) << "reached only when the deadline was near";
    EXPECT_EQ(receiver->securePayloads().size(), 1);
}

// Cancelled while it waits for the service, while the TLS handshake hangs, or while the receiver
// keeps its answer: no callback then or later, from timers or the browser.
TEST_F(SecureSending, cancelInEveryStateCallsNothingBack)
{
    // Accepts connections but never answers the TLS handshake, which holds a sender in the
    // connecting state. The silent device below completes the handshake and keeps only its answer
    // back.
    FakeDevice stalling(FakeDevice::Behaviour::stall);
    ASSERT_TRUE(stalling.listen());
    auto silent = device(Answer::silent, false);
    enum class Where { waiting, connecting, sending };
    struct Case {
        const char* reason;
        Where where;
    };
    for (const Case& c : {Case{"waiting for the service", Where::waiting}, Case{"connecting", Where::connecting},
                          Case{"sending", Where::sending}}) {
        SCOPED_TRACE(c.reason);
        // A new name and identifier for each case, so the browser can't match the service
        // withdrawn by the case before. They are set before publishing and before sender(), which
        // both read them.
        name = QStringLiteral("Cancel ") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        avahi::ServicePublisher publisher;
        QString error;
        // The waiting case announces nothing, so its sender finds no service to connect to.
        if (c.where != Where::waiting) {
            const quint16 port = c.where == Where::connecting ? stalling.port() : silent->securePort();
            ASSERT_TRUE(publisher.publish(name, QStringLiteral("_vellumcast-tls._tcp"), port,
                                          TxtRecord{{"_vellumcast.identifier", identifier.toStdString()}}, &error));
            ASSERT_TRUE(waitUntil([&] { return browser.hasInstance(identifier, name); }, 15000));
        }
        // Both devices live through all the cases and their counts add up, so a state is
        // recognised by growth and not by a fixed number.
        const int stalledBefore = stalling.accepted();
        const int framesBefore = int(silent->securePayloads().size());
        Outcome outcome;
        auto transfer = sender(outcome);
        // All three waits are cut to one second, so the 1.5 s pause after cancel() outlasts
        // whichever was running. The waiting case, for example, cancels after 0.2 s and its timer
        // would have fired about 0.8 s later.
        transfer->setTiming({.serviceWait = 1s, .connectionDeadline = 1s, .confirmationTimeout = 1.0});
        transfer->start();
        switch (c.where) {
        case Where::waiting:
            waitUntil([] { return false; }, 200);
            break;
        case Where::connecting:
            // A connection counted by the stalling device means that TCP is up and the handshake
            // is hanging.
            ASSERT_TRUE(waitUntil([&] { return stalling.accepted() > stalledBefore; }));
            break;
        case Where::sending:
            // The whole printout has arrived but no answer will follow, so the sender is now in
            // its wait for the confirmation.
            ASSERT_TRUE(waitUntil([&] { return silent->securePayloads().size() > framesBefore; }, 15000));
            break;
        }
        // The sender and the outcome both stay alive through the pause below, so a late callback
        // would show up in the outcome.
        transfer->cancel();
        // Past every timer the sender had.
        waitUntil([] { return false; }, 1500);
        EXPECT_FALSE(outcome.ended);
        publisher.withdraw();
    }
}

TEST_F(SecureSending, withoutASenderIdentityItFailsLaterWithoutConnecting)
{
    auto receiver = device(Answer::accepted);
    // Waiting until the service is known rules out a failure that comes only from a device not yet
    // found.
    ASSERT_TRUE(waitUntil([&] { return browser.hasInstance(identifier, name); }, 15000));
    int loads = 0;
    // Both attempts share this one context. With a fresh one for each sender the loader would run
    // twice and the count below would be 2.
    const auto none = context([&] {
        ++loads;
        return std::shared_ptr<const DeviceIdentity>();
    });
    for (int attempt = 0; attempt < 2; ++attempt) {
        Outcome outcome;
        // The second attempt has to fail in the same way, from the remembered result and without
        // calling the loader.
        auto transfer = sender(outcome, none);
        transfer->start();
        EXPECT_FALSE(outcome.ended) << "start() never calls back itself";
        ASSERT_TRUE(waitUntil([&] { return outcome.ended; }));
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_EQ(outcome.error->code, SecureSender::connectionFailed);
        EXPECT_EQ(outcome.error->description, QStringLiteral("Failed to print to device"));
        EXPECT_EQ(outcome.error->failureReason, QStringLiteral("Connection interrupted"));
    }
    EXPECT_EQ(loads, 1) << "a missing identity is not tried again within one run";
    // The receiver was there and known to the browser, so zero connections means that the identity
    // is checked before connecting.
    EXPECT_EQ(receiver->secureAccepted(), 0);
}

// The pin cannot be written (its file's place is taken by a folder): the transfer still counts as
// delivered, and the log says why the pin is missing.
TEST_F(SecureSending, aPinThatCannotBeSavedIsLoggedAndTheTransferStillSucceeds)
{
    // mkpath creates a folder at the very path of the trust store's file, along with its parents,
    // so nothing can be written there as a file.
    ASSERT_TRUE(QDir().mkpath(SecureTransferFiles::trustStorePath(TrustRole::Receivers)));
    auto receiver = device(Answer::accepted);
    log::Capture log;
    Outcome outcome;
    // The empty braces ask for a fresh context, and nullopt leaves the sender without an
    // identifier, for the check at the end.
    auto transfer = sender(outcome, {}, std::nullopt);
    transfer->start();
    ASSERT_TRUE(waitUntil([&] { return outcome.ended; }, 20000));
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_TRUE(log.contains(QStringLiteral("SecureSender: cannot save receiver pin: "))) << log.lines().join('\n').toStdString();
    // Without an identifier of the helper's, the sender identity's own goes out.
    const QVariantMap sent = plist::decode(receiver->securePayloads().value(0))->toMap();
    EXPECT_EQ(sent.value(QStringLiteral("senderIdentifier")).toString(),
              QString::fromStdString(sending::senderIdentity()->identifier()));
}

// A run's context forgets the receivers not seen for two years and keeps the others.
TEST_F(SecureSending, aRunForgetsReceiversNotSeenForTwoYears)
{
    // Writes a receiver through a store whose clock is set back by "ago", so the entry looks as if
    // it was last seen then. It uses the same file as SecureTransferFiles, which is how the
    // context later finds it.
    const auto recordSeen = [](const char* id, std::chrono::hours ago) {
        TrustStore store(std::make_shared<JSONFileTrustStoreBackend>(
                             SecureTransferFiles::trustStorePath(TrustRole::Receivers).toStdString()),
                         [ago] { return std::chrono::system_clock::now() - ago; });
        // Only the length of the fingerprint matters here: 32 equal bytes make a valid one, and
        // both entries may share it.
        return bool(store.record(id, *Fingerprint::fromRawValue(Bytes(32, 3)), "Old", TrustRole::Receivers));
    };
    // Two years are counted as 730 days, so 731 and 729 lie one day to either side of the limit.
    ASSERT_TRUE(recordSeen("GONE", std::chrono::hours(24 * 731)));
    ASSERT_TRUE(recordSeen("KEPT", std::chrono::hours(24 * 729)));
    // Called only for what it does to the store as a run begins; no transfer is needed for the
    // clean-up.
    SecureSenderContext::begin(sending::senderIdentity, [] { return SecureTransferFiles::trustStore(TrustRole::Receivers); },
                               browser);
    // Asked for after begin(), so the lookups see the entries as the clean-up left them.
    const auto store = SecureTransferFiles::trustStore(TrustRole::Receivers);
    EXPECT_FALSE(store->peer("GONE", TrustRole::Receivers).has_value());
    EXPECT_TRUE(store->peer("KEPT", TrustRole::Receivers).has_value());
}

// Every alert text names the device set apart from the words around it: a name that carries a
// right-to-left override ("\u202E" reverses what follows it) must not turn the sentence around.
TEST(SecureSenderErrors, everyCodeHasItsTextsWithTheDeviceNameSetApart)
{
    const QString hostile = QStringLiteral("\u202Eksed");
    // U+2068 opens an isolated stretch of text and U+2069 closes it. The override inside then ends
    // at the closing mark and can't reach the rest of the sentence.
    const QString setApart = QStringLiteral("\u2068\u202Eksed\u2069");
    struct Case {
        SecureSender::ErrorCode code;
        const char* description;
        const char* reason;
        bool offersTrustedDevices;
    };
    // The two codes about trust, keyChanged and downgrade, offer the Trusted Devices window, since
    // forgetting the device there is the way on. The others only report what happened.
    const Case cases[] = {
        {SecureSender::keyChanged, "Can’t verify “%1”",
         "This device presented a different identity than before. If it was reset or reinstalled, forget it in Settings → "
         "Trusted Devices and try again. Otherwise someone on your network may be impersonating it.",
         true},
        {SecureSender::downgrade, "“%1” no longer offers secure transfer",
         "This device used encrypted transfer before, so Vellumcast won’t send to it unencrypted. If an older version of "
         "Vellumcast was installed on it, forget it in Settings → Trusted Devices to send without encryption.",
         true},
        {SecureSender::serviceUnavailable, "Failed to print to device",
         "“%1” offers encrypted transfer, but it could not be reached. Nothing was sent.", false},
        {SecureSender::connectionFailed, "Failed to print to device", "Connection interrupted", false},
        {SecureSender::tooLarge, "Failed to print to device", "The document is too large for “%1”.", false},
        {SecureSender::invalid, "Failed to print to device", "“%1” could not accept the document.", false},
        {SecureSender::busy, "Failed to print to device", "“%1” is busy. Try again in a moment.", false},
        {SecureSender::noConfirmation, "Failed to print to device", "“%1” did not confirm receiving the document.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const AppError error = SecureSender::makeError(c.code, hostile);
        const auto filled = [&](const char* text) {
            const QString words = QString::fromUtf8(text);
            // Some texts, such as "Connection interrupted", have no place for a name. Calling
            // arg() on those would make Qt log a warning about a missing argument, so they are
            // returned as they are.
            return words.contains(QLatin1String("%1")) ? words.arg(setApart) : words;
        };
        EXPECT_EQ(error.domain, QStringLiteral("SecureSender"));
        EXPECT_EQ(error.description, filled(c.description));
        EXPECT_EQ(error.failureReason, filled(c.reason));
        // The table holds a yes or no, so this compares only whether there are any options; their
        // wording is checked in the key change test.
        EXPECT_EQ(!error.recoveryOptions.isEmpty(), c.offersTrustedDevices);
    }
    // No name at all reads "Unnamed"; an empty one stays empty between the quotes.
    EXPECT_EQ(SecureSender::downgradeError(std::nullopt).description, QStringLiteral("“Unnamed” no longer offers secure transfer"));
    // The isolation characters are added even around nothing, so the expected text has the pair
    // between its quotes.
    EXPECT_EQ(SecureSender::makeError(SecureSender::busy, QString()).failureReason,
              QStringLiteral("“\u2068\u2069” is busy. Try again in a moment."));
}

} // namespace
