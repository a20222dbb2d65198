#pragma once

#include "support/crash/ApplicationWindows.h"

#include <QPointer>

#include <functional>

namespace vc {

// The main application's windows as the crash-report consent and the crash feedback see them.
// Qt has no sheets: a window-modal dialog over a window stands for one, and its showing, like a
// window becoming blocked by a modal dialog, is the start of a sheet.
class WidgetApplicationWindows : public ApplicationWindows {
    Q_OBJECT
public:
    // mainWindow answers the program's main window (null before it exists).
    explicit WidgetApplicationWindows(std::function<QWidget*()> mainWindow, QObject* parent = nullptr);
    ~WidgetApplicationWindows() override;

    bool isActive() const override;
    bool hasModalWindow() const override;
    QWidget* mainWindow() const override;
    QWidget* keyWindow() const override;
    bool isVisible(QWidget* window) const override;
    bool hasAttachedSheet(QWidget* window) const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<QWidget*()> m_mainWindow;
};

} // namespace vc
