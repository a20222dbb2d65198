#pragma once

#include "tests/app/AppTestSupport.h"
#include "app/ui/Presenter.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace vc {
class PrintoutViewController;
}

namespace vc::test {

// Answers the panels and records what would have been shown or handed to the desktop.
class RecordingPresenter : public Presenter {
public:
    void presentError(const AppError& error, QWidget*) override { errors.append(error); }
    void presentMessage(const QString& message, const QString& informativeText, QWidget*) override
    {
        messages.append({message, informativeText});
    }
    // Answered later, with alertAnswer, as a person would.
    void presentAlert(const Alert& alert, QWidget* window, Answered answered) override;
    void choosePdfFiles(QWidget*, std::function<void(const QStringList&)> done) override { done(chosenFiles); }
    void openFile(const QString& path, DesktopFailure failed) override;
    void openFolder(const QString& path, DesktopFailure failed) override;
    void revealFiles(const QStringList& paths, DesktopFailure failed) override;
    bool openUrl(const QUrl& url) override
    {
        openedUrls.append(url);
        return !urlRefused;
    }

    QStringList chosenFiles;
    // When set, the desktop answers every open and reveal with this failure, as it does later.
    QString desktopFailure;
    QList<AppError> errors;
    QList<QStringList> messages; // message, informative text
    QList<Alert> alerts;
    int alertAnswer = 0;
    QStringList opened;
    QStringList openedFolders;
    QList<QStringList> revealed;
    QList<QUrl> openedUrls;
    bool urlRefused = false; // no program takes the URL

private:
    void answerDesktop(DesktopFailure failed);
};

// The listed printout of that file name, or nothing.
PDFFilePtr printoutNamed(const PrintoutViewController& controller, const QString& fileName);

// What a tool tip shows: rich text when the text looks like it, else the text itself.
QString shownToolTip(const QString& toolTip);

} // namespace vc::test
