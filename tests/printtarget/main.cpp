#include <QCoreApplication>

#include <gtest/gtest.h>

// The bus calls are answered from this process's event loop.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
