// Whose Print Queue a job reaches when several users share the computer: each prints with lp
// as themselves, and each has a session bus of their own.
#include "tests/printtarget/PrintTargetTestSupport.h"

#include <gtest/gtest.h>

namespace vc::test {
namespace {

TEST(PrintingUsers, eachUsersJobReachesTheirOwnSessionAndNoOneElses)
{
    VC_REQUIRE_PRINT_TARGET();
    VC_REQUIRE_SECOND_USER(second);
    UserSessionBus secondBus(*second);
    ASSERT_FALSE(secondBus.address().isEmpty());
    StandInReceiver printUsers;
    StandInReceiver secondUsers({}, secondBus.address());
    ASSERT_TRUE(printUsers.claimed());
    ASSERT_TRUE(secondUsers.claimed());

    struct Case {
        QString user;
        StandInReceiver* own;
        StandInReceiver* other;
    };
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("a.pdf"), minimalPdf());
    for (const Case& c : {Case{printUser(), &printUsers, &secondUsers}, Case{second->name, &secondUsers, &printUsers}}) {
        SCOPED_TRACE(c.user.toStdString());
        printUsers.received.clear();
        secondUsers.received.clear();
        QString error;
        const int job = printAs(c.user, {QStringLiteral("-d"), printTargetQueue(), QStringLiteral("-t"), QStringLiteral("From ") + c.user},
                                file, &error);
        ASSERT_GT(job, 0) << error.toStdString();
        const JobInfo end = waitForJobEnd(job);
        EXPECT_EQ(end.state, IPP_JSTATE_COMPLETED) << end.message.toStdString();
        ASSERT_EQ(c.own->received.size(), 1);
        EXPECT_EQ(c.own->received.first().title, QStringLiteral("From ") + c.user);
        QCoreApplication::processEvents();
        EXPECT_TRUE(c.other->received.isEmpty());
    }
}

struct ForeignNameCase {
    const char* why;
    QString printedBy;   // root when empty
    bool queueOfOurs;    // the print target's queue as the install step sets it up; else a queue left
                         // with the scheduler's default policy, which takes any user name a client gives
    const char* refusal; // what lp says; nothing when the job is taken and then held
    const char* held;    // part of the held job's message
};

// A job in another user's name would land in that user's Print Queue, and start their program
// when it is not running: a document planted in someone else's session.
TEST(PrintingUsers, aJobInAnotherUsersNameNeverReachesThemNorStartsTheirProgram)
{
    VC_REQUIRE_PRINT_TARGET();
    VC_REQUIRE_SECOND_USER(second);
    UserSessionBus secondBus(*second);
    ASSERT_FALSE(secondBus.address().isEmpty());
    // Nobody owns the program's name on that bus: a call that reached it would start the program,
    // here a stand-in that leaves a mark and fails at once (the bus would wait for it otherwise).
    QTemporaryDir dir;
    const QString started = dir.filePath(QStringLiteral("started"));
    QFile activation(secondBus.activationFolder() + QStringLiteral("/com.tamsel.VellumcastMac.service"));
    ASSERT_TRUE(activation.open(QIODevice::WriteOnly));
    activation.write(QStringLiteral("[D-BUS Service]\nName=com.tamsel.VellumcastMac\nExec=/bin/sh -c 'touch %1; exit 1'\n").arg(started).toUtf8());
    activation.close();
    ScratchPrinter leftOver({}, QStringLiteral(VC_PRINT_TARGET_PPD), QStringLiteral("vellumcast:/"));
    ASSERT_TRUE(leftOver.added()) << leftOver.error().toStdString();
    ASSERT_TRUE(runCupsTool(QStringLiteral("lpadmin"), {QStringLiteral("-p"), leftOver.name(), QStringLiteral("-o"),
                                                        QStringLiteral("printer-is-shared=false")}));

    const std::vector<ForeignNameCase> cases = {
        {"a user naming another user", printUser(), true, "Unauthorized", nullptr},
        {"root naming a user", {}, true, "Unauthorized", nullptr},
        {"on a queue that takes any name, the backend holds what the scheduler did not check", printUser(), false, nullptr,
         "The scheduler did not check who printed this job"},
    };
    const QString file = writeFile(dir, QStringLiteral("a.pdf"), minimalPdf());
    for (const ForeignNameCase& c : cases) {
        SCOPED_TRACE(c.why);
        QString error;
        const int job = printAs(c.printedBy, {QStringLiteral("-d"), c.queueOfOurs ? printTargetQueue() : leftOver.name(),
                                              QStringLiteral("-U"), second->name},
                                file, &error);
        if (c.refusal) {
            EXPECT_EQ(job, 0);
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.refusal))) << error.toStdString();
        } else {
            ASSERT_GT(job, 0) << error.toStdString();
            const JobInfo end = waitForJobEnd(job);
            EXPECT_EQ(end.state, IPP_JSTATE_HELD);
            EXPECT_TRUE(end.message.contains(QString::fromUtf8(c.held))) << end.message.toStdString();
            runCupsTool(QStringLiteral("cancel"), {QString::number(job)});
        }
        // The bus starts a program at once; give a late start time to show itself.
        QThread::msleep(300);
        EXPECT_FALSE(QFile::exists(started)) << "the other user's program was started";
    }
}

} // namespace
} // namespace vc::test
