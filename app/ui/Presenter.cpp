#include "app/ui/Presenter.h"

#include "platform/desktop/FileManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDesktopServices>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QProcess>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <utility>

namespace vc {

namespace {

// xdg-open's exit codes, in the user's words.
QString openFailure(int exitCode)
{
    switch (exitCode) {
    case 2:
        return QObject::tr("The item does not exist.");
    case 3:
        return QObject::tr("No application is set up to open it.");
    case 4:
        return QObject::tr("The application set up to open it reported an error.");
    case 5:
        return QObject::tr("You do not have permission to read it.");
    default:
        return QObject::tr("The desktop could not open it (xdg-open ended with code %1).").arg(exitCode);
    }
}

// QDesktopServices only tells whether it could start xdg-open, never whether anything could
// open the file; a desktop without a PDF viewer failed silently. xdg-open's exit code tells.
void openWithDesktop(const QString& path, Presenter::DesktopFailure failed)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            failed(openFailure(3));
        return;
    }
    // No parent: quitting the program must not kill a viewer that xdg-open is still starting.
    // The viewer inherits these channels, so none of them may be a pipe of ours that goes away.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({path});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process,
                     [process, failed](int exitCode, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit)
                             failed(QObject::tr("The desktop's opener (xdg-open) ended abnormally."));
                         else if (exitCode != 0)
                             failed(openFailure(exitCode));
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, failed](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;  // the end of a started process is told by finished
        failed(QObject::tr("The desktop's opener (xdg-open) could not be started."));
        process->deleteLater();
    });
    process->start();
}

// The box's text format reaches only its main text; the informative one (file names, a news
// item from the network) is guessed at and its links open in the browser, so it is set apart.
void setPlainInformativeText(QMessageBox* box, const QString& text)
{
    box->setInformativeText(text);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

// Qt closes every window before it quits, and a closed alert reports its dismissal button: a
// question still open when the session ended (SIGTERM at logout) was taken as answered, and
// "Not Now" was stored for the start-at-login question the user never saw through. An alert
// the quit closes is left unanswered, to be asked again at the next start. A button clicked
// is an answer even when the program quits after it (the last window closed).
class QuitWatch final : public QObject {
public:
    static void watch()
    {
        static QPointer<QuitWatch> watch;
        if (!watch && QCoreApplication::instance()) {
            watch = new QuitWatch(QCoreApplication::instance());
            QCoreApplication::instance()->installEventFilter(watch);
        }
    }
    static bool closedByQuit(const QMessageBox* box) { return box->property(kClosedByQuit).toBool(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
            m_quitting = true;
            // A quit that a window refused leaves the program running, and its alerts answer again.
            QTimer::singleShot(0, this, [this] { m_quitting = false; });
        } else if (event->type() == QEvent::Close && m_quitting && qobject_cast<QMessageBox*>(watched)) {
            watched->setProperty(kClosedByQuit, true);
        }
        return false;
    }

private:
    using QObject::QObject;
    static constexpr const char* kClosedByQuit = "vcClosedByQuit";
    bool m_quitting = false;
};

// Shows box without a nested event loop (exec() would let folder reloads and timers run
// underneath it). open() makes every dialog window-modal, and a window-modal dialog without a
// window blocks nothing: the start-at-login question then sat behind the main window while the
// main window stayed usable. An alert of the whole application is shown modal to all of it, and
// in front.
void showModal(QMessageBox* box)
{
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A sheet on the window when there is one.
    if (box->parentWidget()) {
        box->open();
        return;
    }
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    box->raise();
    box->activateWindow();
}

void openAlert(QMessageBox::Icon icon, const QString& text, const QString& informativeText, QWidget* parent)
{
    auto* box = new QMessageBox(icon, QString(), text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);  // file names are shown as they are, never as markup
    setPlainInformativeText(box, informativeText);
    showModal(box);
}

} // namespace

void quitOnceAlertsAreAnswered(QObject* context, std::function<bool()> wanted)
{
    if (!wanted())
        return;
    QWidget* alert = QApplication::activeModalWidget();
    if (!alert) {
        QCoreApplication::quit();
        return;
    }
    // Asked again once this one has gone: another may be open beneath it.
    auto again = [context, wanted, asked = std::make_shared<bool>(false)] {
        if (!std::exchange(*asked, true))
            quitOnceAlertsAreAnswered(context, wanted);
    };
    if (auto* dialog = qobject_cast<QDialog*>(alert))
        QObject::connect(dialog, &QDialog::finished, context, again, Qt::QueuedConnection);
    QObject::connect(alert, &QObject::destroyed, context, again, Qt::QueuedConnection);
}

void WidgetPresenter::presentError(const AppError& error, QWidget* parent)
{
    openAlert(QMessageBox::Warning, error.description, error.failureReason, parent);
}

void WidgetPresenter::presentMessage(const QString& message, const QString& informativeText, QWidget* window)
{
    presentAlert(Alert{Alert::Style::Informational, message, informativeText, {}}, window, {});
}

void WidgetPresenter::presentAlert(const Alert& alert, QWidget* window, Answered answered)
{
    QMessageBox::Icon icon = QMessageBox::Information;
    if (alert.style == Alert::Style::Warning)
        icon = QMessageBox::Warning;
    else if (alert.style == Alert::Style::Critical)
        icon = QMessageBox::Critical;
    auto* box = new QMessageBox(icon, QString(), alert.message, QMessageBox::NoButton, window);
    box->setTextFormat(Qt::PlainText);
    setPlainInformativeText(box, alert.informativeText);
    const QStringList titles = alert.buttons.isEmpty() ? QStringList{QObject::tr("OK")} : alert.buttons;
    QList<QAbstractButton*> buttons;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        // The first is the default; Escape and closing the alert mean the dismissal button.
        QPushButton* button = box->addButton(titles.at(i), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        buttons.append(button);
        if (i == 0)
            box->setDefaultButton(button);
    }
    const qsizetype dismiss =
        alert.dismissButton >= 0 && alert.dismissButton < buttons.size() ? alert.dismissButton : buttons.size() - 1;
    box->setEscapeButton(buttons.at(dismiss));
    QuitWatch::watch();  // from before the quit that may close the box
    QObject::connect(box, &QMessageBox::finished, box, [box, buttons, dismiss, answered] {
        if (QuitWatch::closedByQuit(box))
            return;
        const qsizetype index = buttons.indexOf(box->clickedButton());
        if (answered)
            answered(int(index < 0 ? dismiss : index));
    });
    showModal(box);
}

void WidgetPresenter::choosePdfFiles(QWidget* parent, std::function<void(const QStringList&)> done)
{
    auto* dialog = new QFileDialog(parent, QObject::tr("Select PDF files"));
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setMimeTypeFilters({QStringLiteral("application/pdf")});
    dialog->setLabelText(QFileDialog::Accept, QObject::tr("Add"));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        QStringList files;
        if (result == QDialog::Accepted) {
            for (const QString& file : dialog->selectedFiles())
                files.append(QFileInfo(file).canonicalFilePath());  // links resolved, as aliases are
        }
        files.removeAll(QString());
        done(files);
    });
    dialog->open();
}

void WidgetPresenter::openFile(const QString& path, DesktopFailure failed)
{
    openWithDesktop(path, std::move(failed));
}

void WidgetPresenter::openFolder(const QString& path, DesktopFailure failed)
{
    openWithDesktop(path, std::move(failed));
}

void WidgetPresenter::revealFiles(const QStringList& paths, DesktopFailure failed)
{
    // Without a file manager on the bus every folder is opened instead; one alert says it all.
    auto reported = std::make_shared<bool>(false);
    desktop::showItemsInFileManager(paths, [reported, failed = std::move(failed)](const QUrl& folder) {
        openWithDesktop(folder.toLocalFile(), [reported, failed](const QString& reason) {
            if (!std::exchange(*reported, true))
                failed(reason);
        });
    });
}

bool WidgetPresenter::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace vc
