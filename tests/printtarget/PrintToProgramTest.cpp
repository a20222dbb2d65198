// The print target with the real program: lp, the private scheduler, the backend, the test
// session bus, and Vellumcast storing the document in its Print Queue.
#include "tests/PidNamespace.h"
#include "tests/printtarget/PrintTargetTestSupport.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <csignal>

namespace vc::test {
namespace {

const QString kService = QString::fromLatin1(kMainAppIdentifier);

// The folders a program started by a test lives in.
class ProgramHome {
public:
    // dataHome: the program's XDG_DATA_HOME when it must be a given folder.
    explicit ProgramHome(const QString& dataHome = {})
        : m_data(dataHome.isEmpty() ? m_dir.filePath(QStringLiteral("data")) : dataHome)
    {
    }
    // NAME=value entries that keep the program's files under this home, except its data when a
    // folder was passed in. RunningProgram and the activation test both split them at the first
    // equals sign.
    QStringList variables() const
    {
        return {QStringLiteral("HOME=") + m_dir.path(), QStringLiteral("XDG_CONFIG_HOME=") + m_dir.filePath(QStringLiteral("config")),
                QStringLiteral("XDG_DATA_HOME=") + m_data, QStringLiteral("XDG_CACHE_HOME=") + m_dir.filePath(QStringLiteral("cache")),
                QStringLiteral("XDG_STATE_HOME=") + m_dir.filePath(QStringLiteral("state"))};
    }
    QString home() const { return m_dir.path(); }
    QString data() const { return m_data; }
    QString queue() const { return m_data + QStringLiteral("/Vellumcast for Mac/Print Queue"); }
    // Sorted by name, which fixes the order of the expected lists: "-..-x.pdf", "Minutes-1.pdf",
    // "Minutes.pdf", because '-' sorts before both 'M' and '.'. A folder that does not exist yet
    // gives an empty list.
    QStringList queued() const { return QDir(queue()).entryList(QDir::Files, QDir::Name); }
    QByteArray contents(const QString& name) const
    {
        QFile file(queue() + QLatin1Char('/') + name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    // Must stay declared before m_data, whose initial value is built from this folder's path. The
    // folder is removed with the object; a data folder that was passed in is not.
    QTemporaryDir m_dir;
    QString m_data;
};

// The program started by the test, on the test session bus unless it is given another one;
// ended with SIGTERM, the way a session ends it. Its helper set-up ends every helper of its
// session that runs from a file of the helper's name: in a PID namespace of its own it sees only
// the helper it launched, never the copies that tests running beside it start in the same session.
class RunningProgram {
public:
    explicit RunningProgram(const ProgramHome& home, const QDBusConnection& bus = QDBusConnection::sessionBus(),
                            const QString& busAddress = {})
        : m_bus(bus)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString& entry : home.variables())
            environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        if (!busAddress.isEmpty())
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startInOwnPidNamespace(m_process, QStringLiteral(VC_VELLUMCAST_PATH), {});
        m_started = m_process.waitForStarted() && waitUntil([this] { return mainAppNameOwned(m_bus); }, 20000);
    }
    ~RunningProgram()
    {
        if (const pid_t program = programInNamespace(m_process))
            ::kill(program, SIGTERM);
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
        waitUntil([this] { return !mainAppNameOwned(m_bus); }, 10000);
    }
    bool started() const { return m_started; }

private:
    QDBusConnection m_bus;
    QProcess m_process;
    bool m_started = false;
};

int print(const QString& title, const QString& file, const QStringList& options = {}, const QString& user = printUser())
{
    QString error;
    const int job = printAs(user, QStringList{QStringLiteral("-d"), printTargetQueue(), QStringLiteral("-t"), title} + options,
                            file, &error);
    EXPECT_GT(job, 0) << error.toStdString();
    return job;
}

// The cases run in order against one program and one home, so each list of queued files includes
// what earlier cases stored.
struct PrintedCase {
    const char* why;
    QString title;
    QStringList options;
    QByteArray document;
    QStringList queued; // the Print Queue afterwards
    QString stored;     // the file this job added; empty: the job is held
    // Read only when stored is empty; the other cases leave it null.
    const char* held;   // part of the held job's message
};

TEST(PrintToProgram, aDocumentPrintedToTheRunningProgramLandsInItsPrintQueue)
{
    VC_REQUIRE_PRINT_TARGET();
    if (const QString why = pidNamespaceUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    BusNameLock lock(kService);
    ASSERT_TRUE(lock.held());
    ASSERT_FALSE(mainAppNameOwned());
    ProgramHome home;
    RunningProgram program(home);
    ASSERT_TRUE(program.started());

    const QByteArray pdf = minimalPdf(2);
    const QStringList raw{QStringLiteral("-o"), QStringLiteral("raw")};
    const std::vector<PrintedCase> cases = {
        {"Word's prefix goes, as when the file is opened with the program", QStringLiteral("Microsoft Word - Minutes"), {},
         pdf, {QStringLiteral("Minutes.pdf")}, QStringLiteral("Minutes.pdf"), nullptr},
        {"a second document of that title takes the next free name", QStringLiteral("Microsoft Word - Minutes"), raw,
         pdf, {QStringLiteral("Minutes-1.pdf"), QStringLiteral("Minutes.pdf")}, QStringLiteral("Minutes-1.pdf"), nullptr},
        {"a title that climbs out of the folder stays inside it", QStringLiteral("../../x"), raw, pdf,
         {QStringLiteral("-..-x.pdf"), QStringLiteral("Minutes-1.pdf"), QStringLiteral("Minutes.pdf")},
         QStringLiteral("-..-x.pdf"), nullptr},
        {"a document that is not a PDF is held, and nothing is added", QStringLiteral("Notes"), raw,
         QByteArray("plain text\n"), {QStringLiteral("-..-x.pdf"), QStringLiteral("Minutes-1.pdf"), QStringLiteral("Minutes.pdf")},
         {}, "Vellumcast did not add the document: The document is not a PDF."},
    };
    QTemporaryDir sources;
    for (const PrintedCase& c : cases) {
        SCOPED_TRACE(c.why);
        const QString file = writeFile(sources, QStringLiteral("document"), c.document);
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        const int job = print(c.title, file, c.options);
        const JobInfo end = waitForJobEnd(job);
        if (c.stored.isEmpty()) {
            EXPECT_EQ(end.state, IPP_JSTATE_HELD);
            EXPECT_TRUE(end.message.contains(QString::fromUtf8(c.held))) << end.message.toStdString();
            runCupsTool(QStringLiteral("cancel"), {QString::number(job)});
        } else {
            EXPECT_EQ(end.state, IPP_JSTATE_COMPLETED) << end.message.toStdString();
            EXPECT_EQ(sha256Hex(home.contents(c.stored)), backendDigest(job)) << "stored as the backend read it";
            EXPECT_GE(QFileInfo(home.queue() + QLatin1Char('/') + c.stored).lastModified(), before) << "dated when added";
        }
        EXPECT_EQ(home.queued(), c.queued);
    }
    // Nothing was written anywhere else in the program's home.
    QStringList elsewhere;
    for (QDirIterator it(home.home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        if (QFileInfo(path).fileName() == QLatin1String("x.pdf") || path.endsWith(QLatin1String("/x")))
            elsewhere.append(path);
    }
    EXPECT_TRUE(elsewhere.isEmpty()) << elsewhere.join(QLatin1Char(' ')).toStdString();
}

// The bus starts the program from the activation file the program's own launch check wrote.
// The program the bus starts lives outside any namespace of the test's: it runs in a session of
// its own (a second user's bus, reading the program's own activation folder), whose helper set-up
// leaves the helpers of the tests in the shared session alone, as one session's program leaves
// another session's helpers.
TEST(PrintToProgram, aDocumentPrintedWhileTheProgramIsNotRunningStartsIt)
{
    VC_REQUIRE_PRINT_TARGET();
    VC_REQUIRE_SECOND_USER(user);
    if (const QString why = pidNamespaceUnavailable(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    QTemporaryDir dataHome;
    const QString activationFolder = dataHome.filePath(QStringLiteral("dbus-1/services"));
    UserSessionBus session(*user, activationFolder);
    ASSERT_FALSE(session.address().isEmpty());
    const QString connectionName = QStringLiteral("print-to-program");
    const auto disconnect = qScopeGuard([&] { QDBusConnection::disconnectFromBus(connectionName); });
    const QDBusConnection bus = QDBusConnection::connectToBus(session.address(), connectionName);
    ASSERT_TRUE(bus.isConnected());
    ASSERT_FALSE(mainAppNameOwned(bus));
    ProgramHome home(dataHome.path());
    const QString activationFile = activationFolder + QStringLiteral("/com.tamsel.VellumcastMac.service");
    {
        // The first launch installs the activation file into the folder the session's bus reads.
        RunningProgram first(home, bus, session.address());
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(activationFile); }, 10000));
    }
    ASSERT_FALSE(mainAppNameOwned(bus));
    // The environment of programs the bus starts, as a desktop session sets it.
    QMap<QString, QString> variables;
    for (const QString& entry : home.variables())
        variables.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    QDBusMessage update = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                         QStringLiteral("org.freedesktop.DBus"),
                                                         QStringLiteral("UpdateActivationEnvironment"));
    qDBusRegisterMetaType<QMap<QString, QString>>();
    update << QVariant::fromValue(variables);
    ASSERT_EQ(bus.call(update).type(), QDBusMessage::ReplyMessage);

    QTemporaryDir sources;
    const int job = print(QStringLiteral("Microsoft Word - Minutes"), writeFile(sources, QStringLiteral("m.pdf"), minimalPdf()), {},
                          user->name);
    const JobInfo end = waitForJobEnd(job);
    EXPECT_EQ(end.state, IPP_JSTATE_COMPLETED) << end.message.toStdString();
    EXPECT_EQ(home.queued(), QStringList{QStringLiteral("Minutes.pdf")});
    EXPECT_EQ(sha256Hex(home.contents(QStringLiteral("Minutes.pdf"))), backendDigest(job));

    // The started program ends the way a session ends it.
    const QDBusReply<uint> pid = bus.interface()->servicePid(kService);
    ASSERT_TRUE(pid.isValid());
    ::kill(pid.value(), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return !mainAppNameOwned(bus); }, 10000));
}

} // namespace
} // namespace vc::test
