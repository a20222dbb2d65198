#include <QCoreApplication>

#include <gtest/gtest.h>

// Helper management has no widgets: a core application is all it needs.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
