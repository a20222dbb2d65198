#include <QCoreApplication>

#include <gtest/gtest.h>

// The bus and file-manager tests need an event loop.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
