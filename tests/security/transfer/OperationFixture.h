#pragma once

#include "security/transfer/SecureFrame.h"
#include "security/transfer/testing/FakeConnection.h"
#include "security/transfer/testing/ManualExecutor.h"

#include <gtest/gtest.h>

namespace vc {

// One fake connection started on a virtual clock.
class OperationFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        closeDown();
        executor = std::make_shared<testing::ManualExecutor>();
        connection = std::make_shared<testing::FakeConnection>();
        connection->start(executor);
        executor->runUntilIdle();
    }
    void TearDown() override
    {
        EXPECT_EQ(connection->overlappingReceives(), 0) << "two receives were pending at once";
        closeDown();
    }
    // Cancels what a case left pending and runs out its timers, so that no operation outlives it.
    void closeDown()
    {
        if (!connection)
            return;
        connection->cancel();
        executor->advanceSeconds(1e6);
        connection.reset();
        executor.reset();
    }

    static Bytes payloadOf(std::size_t size)
    {
        Bytes out(size);
        for (std::size_t i = 0; i < size; ++i)
            out[i] = static_cast<std::uint8_t>(i * 13 + 1);
        return out;
    }
    static Bytes frameOf(const Bytes& payload) { return SecureFrame::framed(payload); }

    std::shared_ptr<testing::ManualExecutor> executor;
    std::shared_ptr<testing::FakeConnection> connection;
};

} // namespace vc
