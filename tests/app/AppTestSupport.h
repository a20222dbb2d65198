#pragma once

#include "TestEnvironment.h"
#include "app/library/Alert.h"
#include "app/library/PDFFile.h"
#include "support/UserDefaults.h"

#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

namespace vc::test {

// A small real PDF (one page that shows text), written to path.
void writePdf(const QString& path, const QString& text = QStringLiteral("Printout"));
void writeText(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);
// The names of the files in a folder, sorted, hidden ones included.
QStringList filesIn(const QString& folder);

// A private home with the library's folders registered, as the program has them at launch, and
// the program's defaults in it.
class Library {
public:
    Library();
    ~Library();
    QString home() const { return m_home.path(); }
    QString support() const;  // "Vellumcast for Mac"
    QString queue() const;    // its "Print Queue"
    QString saved() const;    // its "Saved Printouts"
    QString source(const QString& name) const;  // a folder outside the library for originals
    // The main application's defaults, as its start-up makes them.
    UserDefaults& defaults() { return m_defaults; }

private:
    PrivateHome m_home;
    UserDefaults m_defaults;
};

// The file names of the printouts, sorted.
QStringList fileNames(const QList<PDFFilePtr>& printouts);
// The listed printout of that file name, or nothing.
PDFFilePtr printoutNamed(const QList<PDFFilePtr>& printouts, const QString& fileName);

// Runs the event loop until done() holds or the time is up.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 5000);
// Ends a program the test started as a session ends it, by SIGTERM, and kills it when it has not
// gone after 5 s.
void endProgram(QProcess& program);

// Answers every alert with the button the test chose, later, as a person would.
class RecordingAlerts : public AlertPresenter {
public:
    void presentAlert(const Alert& alert, QWidget*, Answered answered) override;
    QList<Alert> alerts;
    int answer = 0;
};

} // namespace vc::test
