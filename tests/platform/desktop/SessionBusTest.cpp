// These run on the private session bus the test command starts; without one they skip.
#include "platform/desktop/FileManager.h"
#include "platform/desktop/SingleInstance.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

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

class FakeFileManagerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    explicit FakeFileManagerAdaptor(FakeFileManager* owner) : QDBusAbstractAdaptor(owner), m_owner(owner) {}
public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString&) { m_owner->shown.append(uris); }
    void ShowFolders(const QStringList&, const QString&) {}

private:
    FakeFileManager* m_owner;
};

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
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fm"));
        FakeFileManager manager;
        new FakeFileManagerAdaptor(&manager);
        ASSERT_TRUE(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                       QDBusConnection::ExportAdaptors));
        if (!bus.registerService(QStringLiteral("org.freedesktop.FileManager1")))
            GTEST_SKIP() << "a file manager already owns org.freedesktop.FileManager1 on this bus";

        vc::desktop::showItemsInFileManager(files, record);
        ASSERT_TRUE(waitFor([&] { return !manager.shown.isEmpty(); }));
        EXPECT_EQ(manager.shown.first(),
                  (QStringList{QStringLiteral("file:///srv/lib/Print%20Queue/A%20b.pdf"),
                               QStringLiteral("file:///srv/lib/Print%20Queue/C.pdf"),
                               QStringLiteral("file:///srv/lib/Saved%20Printouts/D.pdf")}));
        QCoreApplication::processEvents();
        EXPECT_TRUE(opened.isEmpty());
        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fm"));
    }

    vc::desktop::showItemsInFileManager(files, record);
    ASSERT_TRUE(waitFor([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/srv/lib/Print Queue")),
                                   QUrl::fromLocalFile(QStringLiteral("/srv/lib/Saved Printouts"))}));
}

TEST(SingleInstance, secondLaunchHandsItsFilesToTheFirstAsAbsolutePaths)
{
    VC_REQUIRE_SESSION_BUS();
    const QString name = uniqueServiceName();
    QDBusConnection firstBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("first"));
    QDBusConnection secondBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("second"));
    {
        vc::desktop::SingleInstance first(name, firstBus);
        QSignalSpy opened(&first, &vc::desktop::SingleInstance::openRequested);
        ASSERT_EQ(first.claimOrForward({}), vc::desktop::SingleInstance::Role::Primary);

        vc::desktop::SingleInstance second(name, secondBus);
        QString error;
        ASSERT_EQ(second.claimOrForward({QStringLiteral("relative/Report.pdf"), QStringLiteral("/abs/x.pdf")}, &error),
                  vc::desktop::SingleInstance::Role::Forwarded)
            << error.toStdString();
        ASSERT_TRUE(opened.size() == 1 || opened.wait(5000));
        EXPECT_EQ(opened.first().first().toStringList(),
                  (QStringList{QDir::currentPath() + QStringLiteral("/relative/Report.pdf"), QStringLiteral("/abs/x.pdf")}));
    }
    // Once the first instance is gone, the next launch becomes the first.
    {
        vc::desktop::SingleInstance third(name, secondBus);
        EXPECT_EQ(third.claimOrForward({QStringLiteral("/abs/y.pdf")}), vc::desktop::SingleInstance::Role::Primary);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("first"));
    QDBusConnection::disconnectFromBus(QStringLiteral("second"));
}

#include "SessionBusTest.moc"
