#include "helper/printserver/PrintoutSaving.h"

#include "helper/printserver/IncomingFolder.h"
#include "helper/printserver/Presenter.h"
#include "support/Log.h"
#include "support/UserDefaults.h"

#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

namespace vc {

namespace {

const QString kPdfSaveUrl = QStringLiteral("pdfSaveURL");

} // namespace

PrintoutSaving::PrintoutSaving(HelperPresenter& presenter, UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_presenter(presenter), m_defaults(defaults)
{
}

void PrintoutSaving::save(const QByteArray& data, const QString& title, PrintoutCompletion done, PrintoutTurn turn)
{
    const QUrl stored(m_defaults.stringValue(kPdfSaveUrl));
    const QString directory = stored.isLocalFile() ? QFileInfo(stored.toLocalFile()).path() : QString();
    m_presenter.chooseSaveLocation(title, directory, [guard = QPointer<PrintoutSaving>(this), data, title, done,
                                                      turn](std::optional<QUrl> chosen) {
        if (!guard)
            return;
        if (!chosen || !chosen->isLocalFile()) {
            turn();
            done(!chosen);
            return;
        }
        guard->writeChosenFile(data, title, *chosen, done, turn);
    });
}

void PrintoutSaving::writeChosenFile(const QByteArray& data, const QString& title, const QUrl& url,
                                     PrintoutCompletion done, PrintoutTurn turn)
{
    // Remembered before the write, so that the next panel starts there even when this one fails.
    m_defaults.setValue(kPdfSaveUrl, url.toString());
    const QString path = url.toLocalFile();
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.commit()) {
        turn();
        done(true);
        return;
    }
    const QFileInfo target(path);
    const QString description =
        localizedPrintServerText("The file \u201C%1\u201D couldn\u2019t be saved in the folder \u201C%2\u201D.")
            .arg(target.fileName(), QFileInfo(target.path()).fileName());
    // The error's description, then its reason with nothing between: the alert's text as users know it.
    const QString text = description + file.errorString();
    // The alert and a new panel after "Try Again" belong to this printout's turn; the printout
    // has had its outcome by then, so what the new panel ends in is not reported again.
    m_presenter.presentSaveError(text, localizedPrintServerText("Would you like save again?"),
                                 [guard = QPointer<PrintoutSaving>(this), data, title, path, done, turn](bool tryAgain) {
                                     if (!guard)
                                         return;
                                     if (tryAgain) {
                                         guard->save(data, title, done, turn);
                                         return;
                                     }
                                     VC_LOG_ERROR(QStringLiteral("Failed save operation: %1")
                                                      .arg(describeRedactedPathForLog(path)));
                                     turn();
                                 });
    done(false);
}

} // namespace vc
