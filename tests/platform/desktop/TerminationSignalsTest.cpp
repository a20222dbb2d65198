#include "platform/desktop/TerminationSignals.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using vc::desktop::TerminationSignals;

namespace {

struct sigaction currentAction(int number)
{
    struct sigaction action {};
    ::sigaction(number, nullptr, &action);
    return action;
}

} // namespace

TEST(TerminationSignals, aSignalArrivesOnTheEventLoopInsteadOfEndingTheProcess)
{
    // SIGUSR1 stands in for SIGTERM: its default action would end the test program too.
    TerminationSignals signals({SIGUSR1, SIGUSR2});
    ASSERT_TRUE(signals.isListening());
    QSignalSpy received(&signals, &TerminationSignals::received);
    ASSERT_EQ(::raise(SIGUSR1), 0);
    ASSERT_EQ(::raise(SIGUSR2), 0);
    while (received.size() < 2 && received.wait(5000)) {
    }
    ASSERT_EQ(received.size(), 2);
    EXPECT_EQ(received.at(0).at(0).toInt(), SIGUSR1);
    EXPECT_EQ(received.at(1).at(0).toInt(), SIGUSR2);
}

// A program that was told to quit can say who told it: the sender comes with the signal.
TEST(TerminationSignals, aSignalNamesTheProcessThatSentIt)
{
    TerminationSignals signals({SIGUSR1});
    QSignalSpy received(&signals, &TerminationSignals::received);
    // Sent from a child, so that the sender is not this process.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(::kill(::getppid(), SIGUSR1) == 0 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(received.size() == 1 || received.wait(5000));
    EXPECT_EQ(received.at(0).at(0).toInt(), SIGUSR1);
    EXPECT_EQ(received.at(0).at(1).toLongLong(), qint64(child));
}

TEST(TerminationSignals, theHandlerGivesTheInterruptedCodeItsErrnoBack)
{
    TerminationSignals signals({SIGUSR1});
    // Signals that nobody reads fill the pipe (64 KiB), so the handler's write fails with
    // EAGAIN: a handler that does not put errno back hands that to the code it interrupted.
    for (int i = 0; i < 70000; ++i)
        ASSERT_EQ(::raise(SIGUSR1), 0);
    errno = EDOM;
    ASSERT_EQ(::raise(SIGUSR1), 0);
    EXPECT_EQ(errno, EDOM);
}

TEST(TerminationSignals, endingPutsBackWhatWasThereBefore)
{
    const struct sigaction before = currentAction(SIGUSR1);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &ignore, nullptr), 0);
    {
        TerminationSignals signals({SIGUSR1});
        EXPECT_NE(currentAction(SIGUSR1).sa_handler, SIG_IGN);
        // Only one set of handlers per process: a second object must not take them over.
        TerminationSignals second({SIGUSR1});
        EXPECT_FALSE(second.isListening());
    }
    EXPECT_EQ(currentAction(SIGUSR1).sa_handler, SIG_IGN);
    ::sigaction(SIGUSR1, &before, nullptr);
}
