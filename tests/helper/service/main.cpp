#include "support/Log.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// The service runs on the event loop; tests spin it while they wait.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Every line is written, so tests can look for info lines too.
    vc::log::setLevel(15);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
