#include <QGuiApplication>

#include <gtest/gtest.h>

// The library runs without widgets; the tests write their PDFs with QPdfWriter, which needs a
// QGuiApplication (on the offscreen platform).
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
