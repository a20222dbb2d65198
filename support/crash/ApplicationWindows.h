#pragma once

#include <QObject>

class QWidget;

namespace vc {

// The state of the program's windows that the crash-report consent and the crash feedback look
// at before they show anything. The UI implements it; tests set it.
class ApplicationWindows : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ApplicationWindows() override = default;

    // The program is the one in front.
    virtual bool isActive() const = 0;
    virtual bool hasModalWindow() const = 0;
    // The window the user works in, and the one that has the keyboard; either may be null.
    virtual QWidget* mainWindow() const = 0;
    virtual QWidget* keyWindow() const = 0;
    virtual bool isVisible(QWidget* window) const = 0;
    // A window-modal dialog lies over the window.
    virtual bool hasAttachedSheet(QWidget* window) const = 0;

Q_SIGNALS:
    void didResignActive();
    void willBeginSheet();
};

} // namespace vc
