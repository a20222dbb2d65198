#pragma once

#include "app/library/Alert.h"
#include "app/library/AppError.h"

#include <QStringList>

#include <functional>

class QObject;
class QUrl;
class QWidget;

namespace vc {

// Everything the printout lists show or hand to the desktop goes through here, so that tests
// answer the panels and see the alerts instead of a person. Every controller is given its
// presenter by its owner.
class Presenter : public AlertPresenter {
public:
    virtual ~Presenter() = default;

    // Shows the error application-modally and returns at once.
    virtual void presentError(const AppError& error, QWidget* parent) = 0;
    // Shows a message with an OK button as a sheet on the window and returns at once; its end
    // is not observed.
    virtual void presentMessage(const QString& message, const QString& informativeText, QWidget* window) = 0;
    // The panel that picks PDF files to add; done gets the chosen files (nothing when cancelled).
    virtual void choosePdfFiles(QWidget* parent, std::function<void(const QStringList&)> done) = 0;
    // What the desktop could not do, told later on the event loop: why, in words for the user.
    // Never called when the desktop did what it was asked.
    using DesktopFailure = std::function<void(const QString& reason)>;
    // Opens a file in its default application.
    virtual void openFile(const QString& path, DesktopFailure failed) = 0;
    // Opens a folder in the file manager.
    virtual void openFolder(const QString& path, DesktopFailure failed) = 0;
    // Shows the files selected in the file manager.
    virtual void revealFiles(const QStringList& paths, DesktopFailure failed) = 0;
    // Opens a web page, or a mailto: draft in the e-mail program; false when nothing took it.
    virtual bool openUrl(const QUrl& url) = 0;
};

// Quits the program once no alert is open and while wanted() still holds. Alerts here do not hold
// the program up as a modal run does: quitting at once took away the alert that said why the last
// printout went nowhere, before anyone read it.
void quitOnceAlertsAreAnswered(QObject* context, std::function<bool()> wanted);

// The program's presenter: alerts, file panels and xdg-open. The program's start-up makes it and
// hands it to the controllers.
class WidgetPresenter : public Presenter {
public:
    void presentError(const AppError& error, QWidget* parent) override;
    void presentMessage(const QString& message, const QString& informativeText, QWidget* window) override;
    void presentAlert(const Alert& alert, QWidget* window, Answered answered) override;
    void choosePdfFiles(QWidget* parent, std::function<void(const QStringList&)> done) override;
    void openFile(const QString& path, DesktopFailure failed) override;
    void openFolder(const QString& path, DesktopFailure failed) override;
    void revealFiles(const QStringList& paths, DesktopFailure failed) override;
    bool openUrl(const QUrl& url) override;
};

} // namespace vc
