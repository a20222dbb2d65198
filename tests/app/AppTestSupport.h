#pragma once

#include "TestEnvironment.h"
#include "app/library/PDFFile.h"
#include "app/ui/Presenter.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace vc {
class PrintoutViewController;
}

namespace vc::test {

// A small real PDF (one page that shows text), written to path.
void writePdf(const QString& path, const QString& text = QStringLiteral("Printout"));
void writeText(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);
// The names of the files in a folder, sorted, hidden ones included.
QStringList filesIn(const QString& folder);

// Answers the panels and records what would have been shown or handed to the desktop.
class RecordingPresenter : public Presenter {
public:
    RecordingPresenter() { setPresenter(this); }
    ~RecordingPresenter() override { setPresenter(nullptr); }

    void presentError(const AppError& error, QWidget*) override { errors.append(error); }
    void choosePdfFiles(QWidget*, std::function<void(const QStringList&)> done) override { done(chosenFiles); }
    void openFile(const QString& path, DesktopFailure failed) override;
    void openFolder(const QString& path, DesktopFailure failed) override;
    void revealFiles(const QStringList& paths, DesktopFailure failed) override;

    QStringList chosenFiles;
    // When set, the desktop answers every open and reveal with this failure, as it does later.
    QString desktopFailure;
    QList<AppError> errors;
    QStringList opened;
    QStringList openedFolders;
    QList<QStringList> revealed;

private:
    void answerDesktop(DesktopFailure failed);
};

// A private home with the library's folders registered, as the program has them at launch.
class Library {
public:
    Library();
    ~Library();
    QString home() const { return m_home.path(); }
    QString support() const;  // "Vellumcast for Mac"
    QString queue() const;    // its "Print Queue"
    QString saved() const;    // its "Saved Printouts"
    QString source(const QString& name) const;  // a folder outside the library for originals

private:
    PrivateHome m_home;
};

// The listed printout of that file name, or nothing.
PDFFilePtr printoutNamed(const PrintoutViewController& controller, const QString& fileName);

// Runs the event loop until done() holds or the time is up.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 5000);

} // namespace vc::test
