// The hand-over of a job's document as its user, seen from the queue: CUPS runs one job of a
// queue at a time, so whatever the user does to their own hand-over must not hold up the next
// user's job.
#include "tests/printtarget/PrintTargetTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

namespace vc::test {
namespace {

int handOverDeadlineMs() { return qEnvironmentVariableIntValue("VC_TEST_HANDOVER_DEADLINE_MS"); }

// A job the user prints on the print target, whose hand-over they signal as soon as it waits for
// their program's answer, as they could from a shell of theirs; a test that fails leaves no
// stopped process behind.
class SignalledHandOver {
public:
    SignalledHandOver(const SystemUser& user, const QString& file, int signal)
        : m_program([this, user, signal](const desktop::PrintedDocument&) {
              m_pid = handOverProcessOf(m_job);
              if (m_pid > 0)
                  QProcess::execute(asUser(user).first(), asUser(user).mid(1) + QStringList{QStringLiteral("kill"),
                                                                                        QStringLiteral("-%1").arg(signal),
                                                                                        QString::number(m_pid)});
              return desktop::PrintOutcome{true, QStringLiteral("Stored.pdf")};
          })
    {
        if (!m_program.claimed()) {
            m_error = QStringLiteral("the program's name on the bus is taken");
            return;
        }
        m_job = printAs(user.name, {QStringLiteral("-d"), printTargetQueue()}, file, &m_error);
        if (m_job > 0 && !waitUntil([this] { return m_pid != 0; }, 30000))
            m_error = QStringLiteral("the hand-over never reached the program");
    }
    ~SignalledHandOver()
    {
        if (m_pid > 0 && !processGone(m_pid))
            ::kill(m_pid, SIGKILL);
    }
    SignalledHandOver(const SignalledHandOver&) = delete;
    SignalledHandOver& operator=(const SignalledHandOver&) = delete;

    // Empty once the hand-over was signalled.
    QString error() const { return m_error; }
    int job() const { return m_job; }
    pid_t pid() const { return m_pid; }

private:
    int m_job = 0;
    pid_t m_pid = 0;
    QString m_error;
    StandInReceiver m_program;
};

struct SignalledCase {
    const char* why;
    int signal;
    const char* held; // part of the held job's message
};

TEST(PrintTargetHandOver, aHandOverItsUserStopsOrKillsIsHeldAndTheNextUsersJobGoesOn)
{
    VC_REQUIRE_PRINT_TARGET();
    VC_REQUIRE_SECOND_USER(second);
    ASSERT_GT(handOverDeadlineMs(), 0);
    const SystemUser user = *systemUser(printUser());
    UserSessionBus secondBus(*second);
    ASSERT_FALSE(secondBus.address().isEmpty());
    StandInReceiver nextUsers({}, secondBus.address());
    ASSERT_TRUE(nextUsers.claimed());
    const std::vector<SignalledCase> cases = {
        {"stopped: ended at the deadline", SIGSTOP,
         "did not take the document within %1 seconds; the hand-over was ended so that the printer's other jobs go on"},
        {"killed", SIGKILL, "The hand-over to Vellumcast ended before it was done: signal 9"},
    };
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("a.pdf"), minimalPdf());
    for (const SignalledCase& c : cases) {
        SCOPED_TRACE(c.why);
        SignalledHandOver stalled(user, file, c.signal);
        ASSERT_TRUE(stalled.error().isEmpty()) << stalled.error().toStdString();
        nextUsers.received.clear();
        QString error;
        const int next = printAs(second->name, {QStringLiteral("-d"), printTargetQueue(), QStringLiteral("-t"), QStringLiteral("Next")},
                                 file, &error);
        ASSERT_GT(next, 0) << error.toStdString();

        const JobInfo stalledEnd = waitForJobEnd(stalled.job(), {}, handOverDeadlineMs() + 30000);
        EXPECT_EQ(stalledEnd.state, IPP_JSTATE_HELD);
        const QString held = QString::fromUtf8(c.held).arg(handOverDeadlineMs() / 1000);
        EXPECT_TRUE(stalledEnd.message.contains(held)) << stalledEnd.message.toStdString();
        EXPECT_TRUE(waitUntil([&] { return processGone(stalled.pid()); }, 5000)) << "the hand-over outlived its job";
        const JobInfo nextEnd = waitForJobEnd(next);
        EXPECT_EQ(nextEnd.state, IPP_JSTATE_COMPLETED) << nextEnd.message.toStdString();
        ASSERT_EQ(nextUsers.received.size(), 1);
        EXPECT_EQ(nextUsers.received.first().title, QStringLiteral("Next"));
        runCupsTool(QStringLiteral("cancel"), {QString::number(stalled.job())});
    }
}

// Cancelling a job ends its backend; a hand-over that outlived it would still deliver the
// document, or, stopped, linger until the scheduler kills what is left.
TEST(PrintTargetHandOver, aCancelledJobTakesItsStoppedHandOverWithIt)
{
    VC_REQUIRE_PRINT_TARGET();
    const SystemUser user = *systemUser(printUser());
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("a.pdf"), minimalPdf());
    SignalledHandOver stopped(user, file, SIGSTOP);
    ASSERT_TRUE(stopped.error().isEmpty()) << stopped.error().toStdString();

    ASSERT_TRUE(runCupsTool(QStringLiteral("cancel"), {QString::number(stopped.job())}));
    // Well before the deadline would end it.
    EXPECT_TRUE(waitUntil([&] { return processGone(stopped.pid()); }, handOverDeadlineMs() / 3));
    EXPECT_EQ(waitForJobEnd(stopped.job()).state, IPP_JSTATE_CANCELED);
}

// A PDF filter that cannot read the document delivers nothing: handing that on would start the
// program for nothing and bury the filter's reason under the program's "not a PDF".
TEST(PrintTargetHandOver, aDocumentItsFilterCouldNotConvertIsHeldWithTheFiltersReason)
{
    VC_REQUIRE_PRINT_TARGET();
    StandInReceiver receiver;
    ASSERT_TRUE(receiver.claimed());
    QTemporaryDir dir;
    const QString file = writeFile(dir, QStringLiteral("broken.pdf"), QByteArray("%PDF-1.4\nno objects, no trailer\n"));
    QString error;
    const int job = printAs(printUser(), {QStringLiteral("-d"), printTargetQueue()}, file, &error);
    ASSERT_GT(job, 0) << error.toStdString();
    const JobInfo end = waitForJobEnd(job);
    EXPECT_EQ(end.state, IPP_JSTATE_HELD);
    EXPECT_TRUE(jobLogHasLine(job, QStringLiteral("The document is empty (its PDF filter produced nothing), so it is not "
                                                  "handed to Vellumcast")))
        << jobLog(job).join(QLatin1Char('\n')).toStdString();
    // The job's reason is the filter's: its own error, or cupsd's "Filter failed" when cupsd saw
    // the filter end before it read that error.
    EXPECT_FALSE(end.message.isEmpty());
    EXPECT_FALSE(end.message.contains(QLatin1String("Vellumcast"))) << end.message.toStdString();
    QCoreApplication::processEvents();
    EXPECT_TRUE(receiver.received.isEmpty());
    runCupsTool(QStringLiteral("cancel"), {QString::number(job)});
}

} // namespace
} // namespace vc::test
