// These run on the private session bus the test command starts; without one they skip.
#include "platform/desktop/FileManager.h"
#include "platform/desktop/SingleInstance.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

// GTEST_SKIP() returns from the function it stands in, so this belongs directly in a test body,
// before anything that needs cleaning up. In a helper it would leave only the helper and the test
// would go on.
#define VC_REQUIRE_SESSION_BUS()                                                               \
    do {                                                                                       \
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))                           \
            GTEST_SKIP() << "no session bus: run through scripts/test.sh, which starts one";   \
    } while (0)

namespace {

// Stands in for the desktop's file manager, on the real bus.
class FakeFileManager : public QObject {
    Q_OBJECT
public:
    QList<QStringList> shown;
};

// Puts the D-Bus interface on a FakeFileManager, which keeps the recorded calls. The slot names
// and parameter types form the D-Bus signature, so changing them would stop calls from matching.
class FakeFileManagerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    explicit FakeFileManagerAdaptor(FakeFileManager* owner) : QDBusAbstractAdaptor(owner), m_owner(owner) {}
public Q_SLOTS:
    // One entry is added per call, not per file, so a test can tell one call with three URIs from
    // three calls.
    void ShowItems(const QStringList& uris, const QString&) { m_owner->shown.append(uris); }
    void ShowFolders(const QStringList&, const QString&) {}

private:
    FakeFileManager* m_owner;
};

// Runs the event loop in slices of up to 20 ms until the condition holds or the time is up.
// Sleeping instead would not do: the objects that answer the bus calls live in this thread and get
// their calls through its event loop. The condition is checked once more at the end, so a success
// in the last slice still counts.
bool waitFor(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

QString uniqueServiceName()
{
    // A fresh name per test keeps tests on the same bus from meeting each other's instances. The
    // random hex digits follow "Test" because a part of a bus name must not begin with a digit.
    return QStringLiteral("com.tamsel.VellumcastMac.Test%1")
        .arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
}

} // namespace

// Both cases share the well-known name, so they run in one test, one after the other.
TEST(FileManager, showsItemsThroughTheBusAndOpensTheFoldersWithoutIt)
{
    VC_REQUIRE_SESSION_BUS();
    QList<QUrl> opened;
    const auto record = [&opened](const QUrl& url) { opened.append(url); };
    const QStringList files{QStringLiteral("/srv/lib/Print Queue/A b.pdf"),
                            QStringLiteral("/srv/lib/Print Queue/C.pdf"),
                            QStringLiteral("/srv/lib/Saved Printouts/D.pdf")};
    {
        // A connection of its own, apart from the shared session connection, lets the fake act as
        // another program and be taken off the bus again.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fm"));
        FakeFileManager manager;
        // The manager is the adaptor's parent and deletes it, so the adaptor needs no variable.
        new FakeFileManagerAdaptor(&manager);
        // The object is registered before the name, so whoever sees the name on the bus already
        // finds the object behind it.
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAdaptors));
        if (!bus.registerService(QStringLiteral("org.freedesktop.FileManager1")))
            GTEST_SKIP() << "a file manager already owns org.freedesktop.FileManager1 on this bus";

        vc::desktop::showItemsInFileManager(files, record);
        // The call arrives through the event loop, so nothing is recorded until that has run.
        ASSERT_TRUE(waitFor([&] { return !manager.shown.isEmpty(); }));
        EXPECT_EQ(manager.shown.first(),
                  (QStringList{QStringLiteral("file:///srv/lib/Print%20Queue/A%20b.pdf"),
                               QStringLiteral("file:///srv/lib/Print%20Queue/C.pdf"),
                               QStringLiteral("file:///srv/lib/Saved%20Printouts/D.pdf")}));
        // One more round of events gives a wrongly triggered fallback the chance to show up in
        // opened.
        QCoreApplication::processEvents();
        EXPECT_TRUE(opened.isEmpty());
        // The second half needs the name without an owner, so that the same call has to fall back
        // to opening folders.
        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fm"));
    }

    vc::desktop::showItemsInFileManager(files, record);
    // Three files lie in two folders, and each folder is to be opened once, in the order of its
    // first file.
    ASSERT_TRUE(waitFor([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/srv/lib/Print Queue")),
                                   QUrl::fromLocalFile(QStringLiteral("/srv/lib/Saved Printouts"))}));
}

TEST(SingleInstance, secondLaunchHandsItsFilesToTheFirstAsAbsolutePaths)
{
    VC_REQUIRE_SESSION_BUS();
    const QString name = uniqueServiceName();
    // Two connections make one process look like two programs to the bus, each with its own claim
    // to the name.
    QDBusConnection firstBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("first"));
    QDBusConnection secondBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second"));
    {
        vc::desktop::SingleInstance first(name, firstBus);
        QSignalSpy opened(&first, &vc::desktop::SingleInstance::openRequested);
        ASSERT_EQ(first.claimOrForward({}), vc::desktop::SingleInstance::Role::Primary);

        vc::desktop::SingleInstance second(name, secondBus);
        QString error;
        // The relative path must be made absolute, since the receiving program may run in another
        // directory. Here both sides share one process, so the expected path starts with this
        // test's current directory.
        ASSERT_EQ(second.claimOrForward({QStringLiteral("relative/Report.pdf"), QStringLiteral("/abs/x.pdf")}, &error),
                  vc::desktop::SingleInstance::Role::Forwarded)
            << error.toStdString();
        // The signal may already have come while the files were being forwarded. wait() only
        // reports signals that arrive after it is called, so the count has to be checked first.
        ASSERT_TRUE(opened.size() == 1 || opened.wait(5000));
        EXPECT_EQ(opened.first().first().toStringList(),
                  (QStringList{QDir::currentPath() + QStringLiteral("/relative/Report.pdf"), QStringLiteral("/abs/x.pdf")}));
    }
    // Once the first instance is gone, the next launch becomes the first.
    {
        // This claim comes over the second connection, so it could not succeed if the first one
        // still held the name.
        vc::desktop::SingleInstance third(name, secondBus);
        EXPECT_EQ(third.claimOrForward({QStringLiteral("/abs/y.pdf")}), vc::desktop::SingleInstance::Role::Primary);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("first"));
    QDBusConnection::disconnectFromBus(QStringLiteral("second"));
}

namespace {

// The answer to one AddPrintout call: the stored name, or the error's name and message.
struct PrintAnswer {
    bool added = false;
    QString text;
    QString errorName;
};

QDBusPendingCall callAddPrintout(QDBusConnection& bus, const QString& service, int descriptor, const QString& title)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, QString::fromLatin1(vc::desktop::mainapp::kObjectPath),
                                                       QString::fromLatin1(vc::desktop::mainapp::kInterface),
                                                       QString::fromLatin1(vc::desktop::mainapp::kAddPrintout));
    // QDBusUnixFileDescriptor duplicates the descriptor, so the caller keeps its own and may close
    // it as soon as this returns.
    call << QVariant::fromValue(QDBusUnixFileDescriptor(descriptor)) << title;
    // The call must not block: the instance that answers it lives in this same thread and could
    // not run its handler until the call had timed out.
    return bus.asyncCall(call, 10000);
}

// Runs the event loop while waiting, which is what lets the instance receive the call and reply to
// it.
PrintAnswer answerOf(QDBusPendingCall pending)
{
    waitFor([&] { return pending.isFinished(); }, 10000);
    QDBusPendingReply<QString> reply = pending;
    if (reply.isError())
        return {false, reply.error().message(), reply.error().name()};
    return {true, reply.value(), {}};
}

// One row of the table below. The open function returns a new descriptor that the test loop
// closes, or -1 on failure. A null received means that the handler must not be called at all,
// which differs from a document with no bytes.
struct DescriptorCase {
    const char* why;
    std::function<int(const QTemporaryDir&)> open; // the descriptor handed over
    bool added;
    QString text;        // the stored name, or the reason
    QByteArray received; // what the handler saw, when it saw anything
};

int openFileWith(const QTemporaryDir& dir, const QByteArray& data)
{
    // A random file name lets several documents share one directory.
    const QString path = dir.filePath(QUuid::createUuid().toString(QUuid::Id128));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return -1;
    // Closing writes the buffered data out before the file is opened again for reading; the new
    // descriptor starts at offset 0.
    file.close();
    return ::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
}

} // namespace

TEST(SingleInstance, aPrintedDocumentIsReadWholeFromItsDescriptorAndAnsweredAsTheHandlerSays)
{
    VC_REQUIRE_SESSION_BUS();
    // Small enough to test both sides of the edge: 64 bytes are accepted and 65 refused.
    constexpr qint64 limit = 64;
    const std::vector<DescriptorCase> cases = {
        {"a regular file is read from its start",
         [](const QTemporaryDir& dir) { return openFileWith(dir, "%PDF-1.4 small"); }, true, QStringLiteral("Stored"),
         "%PDF-1.4 small"},
        {"a descriptor read to its end by someone else is still read from the start",
         [](const QTemporaryDir& dir) {
             // A passed descriptor shares its read position with the original. After the seek it
             // stands at byte 14, the end, so reading on from there would give an empty document.
             const int fd = openFileWith(dir, "%PDF-1.4 moved");
             ::lseek(fd, 0, SEEK_END);
             return fd;
         },
         true, QStringLiteral("Stored"), "%PDF-1.4 moved"},
        {"exactly the limit", [](const QTemporaryDir& dir) { return openFileWith(dir, QByteArray(limit, 'x')); }, true,
         QStringLiteral("Stored"), QByteArray(limit, 'x')},
        {"one byte over the limit is refused unread",
         [](const QTemporaryDir& dir) { return openFileWith(dir, QByteArray(limit + 1, 'x')); }, false,
         QStringLiteral("The document is larger than 64 bytes."), {}},
        {"a pipe could keep the program waiting for ever",
         [](const QTemporaryDir&) {
             // With the write end closed, a read would end at once, so even an instance that
             // wrongly reads the pipe fails this case instead of hanging. The refusal has to come
             // from the kind of descriptor.
             int ends[2];
             if (::pipe2(ends, O_CLOEXEC) != 0)
                 return -1;
             ::close(ends[1]);
             return ends[0];
         },
         false, QStringLiteral("The document is not a file."), {}},
        {"the handler's refusal reaches the caller as the error",
         [](const QTemporaryDir& dir) { return openFileWith(dir, "refuse me"); }, false,
         QStringLiteral("Not a PDF."), "refuse me"},
    };
    const QString name = uniqueServiceName();
    QDBusConnection ownBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("printing-own"));
    QDBusConnection callerBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("printing-caller"));
    {
        vc::desktop::SingleInstance instance(name, ownBus);
        ASSERT_EQ(instance.claimOrForward({}), vc::desktop::SingleInstance::Role::Primary);
        QList<vc::desktop::PrintedDocument> received;
        instance.setPrintHandler(limit, [&received](const vc::desktop::PrintedDocument& document) {
            // Recorded before the decision, so a document the handler refuses still counts as seen
            // by it.
            received.append(document);
            if (document.data == "refuse me")
                return vc::desktop::PrintOutcome{false, QStringLiteral("Not a PDF.")};
            return vc::desktop::PrintOutcome{true, QStringLiteral("Stored")};
        });
        QTemporaryDir dir;
        for (const DescriptorCase& c : cases) {
            SCOPED_TRACE(c.why);
            // The list outlives each case, so it is emptied first; otherwise an earlier document
            // would count for this one.
            received.clear();
            const int fd = c.open(dir);
            ASSERT_GE(fd, 0);
            const PrintAnswer answer = answerOf(callAddPrintout(callerBus, name, fd, QStringLiteral("A title")));
            ::close(fd);
            EXPECT_EQ(answer.added, c.added);
            EXPECT_EQ(answer.text, c.text);
            if (!c.added) {
                // Refusals by the instance and by the handler carry the same error name, and only
                // the text tells them apart.
                EXPECT_EQ(answer.errorName, QString::fromLatin1(vc::desktop::mainapp::kNotAdded));
            }
            // Too large a document and a pipe must be turned away before the handler runs; in the
            // remaining cases it runs exactly once.
            if (c.received.isNull()) {
                EXPECT_TRUE(received.isEmpty());
            } else {
                ASSERT_EQ(received.size(), 1);
                EXPECT_EQ(received.first().data, c.received);
                EXPECT_EQ(received.first().title, QStringLiteral("A title"));
            }
        }
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("printing-own"));
    QDBusConnection::disconnectFromBus(QStringLiteral("printing-caller"));
}

// A program started by the bus for a print job owns its name before it can take documents.
TEST(SingleInstance, documentsThatArriveBeforeTheHandlerWaitForItInTheirOrder)
{
    VC_REQUIRE_SESSION_BUS();
    const QString name = uniqueServiceName();
    QDBusConnection ownBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("early-own"));
    QDBusConnection callerBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("early-caller"));
    {
        vc::desktop::SingleInstance instance(name, ownBus);
        // The name is claimed but no print handler is set yet, which is the state under test.
        ASSERT_EQ(instance.claimOrForward({}), vc::desktop::SingleInstance::Role::Primary);
        QTemporaryDir dir;
        QList<QDBusPendingCall> calls;
        for (const QByteArray& data : {QByteArray("first"), QByteArray("second")}) {
            const int fd = openFileWith(dir, data);
            // The descriptor is closed below while the call is still unanswered, so the waiting
            // document depends on the duplicate made for the message.
            calls.append(callAddPrintout(callerBus, name, fd, QString::fromLatin1(data)));
            ::close(fd);
        }
        // Both calls have reached the instance and wait there, unanswered.
        waitFor([] { return false; }, 300);
        EXPECT_FALSE(calls[0].isFinished());
        EXPECT_FALSE(calls[1].isFinished());

        QStringList order;
        instance.setPrintHandler(1024, [&order](const vc::desktop::PrintedDocument& document) {
            order.append(document.title);
            return vc::desktop::PrintOutcome{true, document.title + QStringLiteral(".pdf")};
        });
        // No events are processed between setting the handler and this check, so setPrintHandler()
        // itself must hand over the waiting documents before it returns.
        EXPECT_EQ(order, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
        // The replies still have to travel back over the bus, so these are waited for.
        EXPECT_EQ(answerOf(calls[0]).text, QStringLiteral("first.pdf"));
        EXPECT_EQ(answerOf(calls[1]).text, QStringLiteral("second.pdf"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("early-own"));
    QDBusConnection::disconnectFromBus(QStringLiteral("early-caller"));
}

#include "SessionBusTest.moc"
