/*
 * Puts errors, the PDF chooser and requests to open or reveal files on screen with Qt, behind one
 * presenter that can be exchanged. presenter() returns the one given to setPresenter(), or else a
 * built-in WidgetPresenter. The alert and the chooser are opened without waiting, so the calls
 * return before the user has answered.
 */
#include "app/Presenter.h"

#include "platform/desktop/FileManager.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace vc {

namespace {

// Null means that the built-in presenter is used.
Presenter* g_presenter = nullptr;

} // namespace

Presenter& presenter()
{
    static WidgetPresenter widgetPresenter;
    return g_presenter ? *g_presenter : widgetPresenter;
}

// The pointer is borrowed: it must stay valid until another one, or null, is set.
void setPresenter(Presenter* presenter)
{
    g_presenter = presenter;
}

void WidgetPresenter::presentError(const AppError& error, QWidget* parent)
{
    // open() rather than exec(): a nested event loop would let folder reloads and timers run
    // underneath the alert.
    auto* box = new QMessageBox(QMessageBox::Warning, QString(), error.description, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);  // file names are shown as they are, never as markup
    box->setInformativeText(error.failureReason);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// done is also called after a cancel, then with an empty list.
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
        // canonicalFilePath() is empty for a file that has vanished meanwhile; such entries are
        // dropped.
        files.removeAll(QString());
        done(files);
    });
    dialog->open();
}

void WidgetPresenter::openFile(const QString& path)
{
    // fromLocalFile() keeps a # in a file name from being read as the start of a fragment.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void WidgetPresenter::openFolder(const QString& path)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void WidgetPresenter::revealFiles(const QStringList& paths)
{
    desktop::showItemsInFileManager(paths);
}

} // namespace vc
