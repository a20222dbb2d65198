// What the crash-report consent sees of real widgets: a window-modal dialog is a sheet on its
// window, an application-modal one is a modal window, and either starting counts as the start
// of a sheet, which makes the consent wait for calm again.
#include "app/ui/WidgetApplicationWindows.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace vc;

TEST(ApplicationWindows, dialogsAreSheetsOrModalWindows)
{
    QMainWindow window;
    WidgetApplicationWindows windows([&window]() -> QWidget* { return &window; });
    QSignalSpy sheets(&windows, &ApplicationWindows::willBeginSheet);
    window.show();
    EXPECT_EQ(windows.mainWindow(), &window);
    EXPECT_TRUE(windows.isVisible(&window));
    EXPECT_FALSE(windows.hasAttachedSheet(&window));
    EXPECT_FALSE(windows.hasModalWindow());

    const struct {
        Qt::WindowModality modality;
        bool sheet;
        const char* why;
    } cases[] = {
        {Qt::WindowModal, true, "a window-modal dialog over the window"},
        {Qt::ApplicationModal, false, "an application-modal dialog"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        sheets.clear();
        QDialog dialog(&window);
        dialog.setWindowModality(c.modality);
        dialog.show();
        QApplication::processEvents();
        EXPECT_EQ(windows.hasAttachedSheet(&window), c.sheet);
        EXPECT_TRUE(windows.hasModalWindow());
        EXPECT_GE(sheets.size(), 1) << "the wait for calm starts over";
        dialog.hide();
        QApplication::processEvents();
        EXPECT_FALSE(windows.hasAttachedSheet(&window));
        EXPECT_FALSE(windows.hasModalWindow());
    }

    window.hide();
    EXPECT_FALSE(windows.isVisible(&window));
}
