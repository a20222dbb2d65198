#include "ServiceTestSupport.h"

#include "helper/TerminationSignals.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>

using vc::TerminationSignals;

TEST(TerminationSignals, aSignalArrivesOnTheEventLoopInsteadOfEndingTheProcess)
{
    // SIGUSR1 stands in for SIGTERM: its default action would end the test program too.
    TerminationSignals signals({SIGUSR1, SIGUSR2});
    QSignalSpy received(&signals, &TerminationSignals::received);
    ASSERT_EQ(::raise(SIGUSR1), 0);
    ASSERT_EQ(::raise(SIGUSR2), 0);
    ASSERT_TRUE(vc::test::waitUntil([&] { return received.size() == 2; }));
    EXPECT_EQ(received.at(0).at(0).toInt(), SIGUSR1);
    EXPECT_EQ(received.at(1).at(0).toInt(), SIGUSR2);
}
