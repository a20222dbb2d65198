/*
 * Keeps a record of the alerts, files, folders and reveals a test causes, and sends answers
 * through zero-delay timers. An answer therefore arrives only when the event loop runs, after the
 * asking call has returned, so a test must process events first.
 */
#include "tests/app/ui/UiTestSupport.h"

#include "app/ui/PrintoutViewController.h"

#include <QTextDocument>
#include <QTimer>

namespace vc::test {

void RecordingPresenter::presentAlert(const Alert& alert, QWidget*, Answered answered)
{
    alerts.append(alert);
    // The button is copied now, so a later change of alertAnswer does not alter an answer already
    // on its way.
    if (answered)
        QTimer::singleShot(0, [answered, button = alertAnswer] { answered(button); });
}

void RecordingPresenter::openFile(const QString& path, DesktopFailure failed)
{
    opened.append(path);
    answerDesktop(std::move(failed));
}

void RecordingPresenter::openFolder(const QString& path, DesktopFailure failed)
{
    openedFolders.append(path);
    answerDesktop(std::move(failed));
}

void RecordingPresenter::revealFiles(const QStringList& paths, DesktopFailure failed)
{
    revealed.append(paths);
    answerDesktop(std::move(failed));
}

void RecordingPresenter::answerDesktop(DesktopFailure failed)
{
    // With no failure set the callback is dropped uncalled: success is silent.
    if (!desktopFailure.isEmpty())
        QTimer::singleShot(0, [failed = std::move(failed), reason = desktopFailure] { failed(reason); });
}

PDFFilePtr printoutNamed(const PrintoutViewController& controller, const QString& fileName)
{
    return printoutNamed(controller.printouts(), fileName);
}

QString shownToolTip(const QString& toolTip)
{
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

} // namespace vc::test
