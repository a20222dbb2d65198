/*
 * Checks the executor that runs tasks and timers on a Qt event loop: delays are lower bounds,
 * order is kept, and work handed in from another thread still runs on the context object's thread.
 * Nothing runs until waitFor or drainEvents turns the loop.
 */
#include "TlsLoopbackFixture.h"

#include <QThread>

#include <thread>

namespace vc {
namespace {

class QtExecutorTest : public TlsLoopbackFixture {};

TEST_F(QtExecutorTest, TimersNeverFireEarlyAndRunInOrderOnTheContextThread)
{
    QElapsedTimer clock;
    // Started before any timer is set, so the measured time cannot fall short of a delay that was
    // honoured.
    clock.start();
    std::vector<std::pair<int, qint64>> fired;
    auto record = [&](int delayMs) {
        return [&, delayMs] {
            EXPECT_EQ(QThread::currentThread(), contextObject.thread());
            fired.emplace_back(delayMs, clock.elapsed());
        };
    };
    executor->afterSeconds(0.15, record(150));
    executor->afterSeconds(0.05, record(50));
    auto cancelled = executor->afterSeconds(0.1, record(100));
    cancelled.cancel();
    // Scheduled from another thread, still run on the context's thread.
    std::thread([&] { executor->afterSeconds(0.12, record(120)); }).join();
    ASSERT_TRUE(waitFor([&] { return fired.size() >= 3; }));
    // The wait ends at about 150 ms; these extra 80 ms give the cancelled 100 ms timer a further
    // chance to show itself.
    drainEvents(80);
    ASSERT_EQ(fired.size(), 3u) << "a cancelled timer never runs";
    for (std::size_t i = 0; i < fired.size(); ++i) {
        EXPECT_GE(fired[i].second, fired[i].first) << "the timer of " << fired[i].first << " ms fired early";
        if (i > 0) {
            EXPECT_LT(fired[i - 1].first, fired[i].first) << "out of order";
        }
    }
}

TEST_F(QtExecutorTest, PostedTasksRunLaterInOrder)
{
    std::vector<int> order;
    executor->post([&] { order.push_back(1); });
    executor->post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty()) << "never inside the call";
    EXPECT_TRUE(executor->isCurrent());
    // Joining before the loop turns fixes the order: 3 is queued after 1 and 2.
    std::thread([&] { EXPECT_FALSE(executor->isCurrent()); executor->post([&] { order.push_back(3); }); }).join();
    ASSERT_TRUE(waitFor([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

} // namespace
} // namespace vc
